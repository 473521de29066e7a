// The playback record that a historical trend's store entry keeps for its window: what was loaded, the
// replay's button states, the cursor and the positions, so that a window made again over the entry
// (the panel closed and opened) shows the same page or goes on with the same replay.
//
// Positions are in the time base of the data source: data-log times for the data log, local seconds
// for the historian.
#pragma once

#include <cstdint>

namespace hmi {

struct HistoricalPlaybackRecord {
  int32_t loaded = 0;  // 0 nothing, 1 after a load (pages), 2 after a replay start
  int32_t paused = 0;
  int32_t rewindPushed = 0;
  int32_t rewindEndReached = 0;
  int32_t playbackPushed = 0;
  int32_t playbackEndReached = 0;
  int32_t cursorShown = 0;
  int32_t stepCounter = 0;
  int32_t cursorLeft = 0, cursorTop = 0, cursorRight = 0, cursorBottom = 0;
  int64_t startPosition = 0;    // the loaded range's start
  int64_t currentPosition = 0;  // the time of the page's first sample
  int64_t endPosition = 0;
  int64_t playPosition = 0;
  int32_t pageIndex = 0;
  int64_t historianFile = -1;  // the retrieved data's file while a historian replay is kept; -1 none
};

}  // namespace hmi
