// The version 1.0 data streams that the fake servers send (the layouts of platform/com/opc.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/com/data_object.h"
#include "platform/com/opc.h"

namespace fakeopc::detail {

using namespace platform::com;

enum class StreamKind { Data, DataTime, WriteComplete };

// The registered format of a stream kind, and a format's name ("" for other formats).
CLIPFORMAT streamFormat(StreamKind kind);
std::string formatName(CLIPFORMAT format);

struct StreamValue {
  OPCHANDLE client;
  const VARIANT* value;
  WORD quality;
  FILETIME stamp;
};

// A new block (GlobalFree it): the group header, the item headers ("OPCSTMFORMATDATA" without time
// stamps, "OPCSTMFORMATDATATIME" with them) and the values.
HGLOBAL buildDataStream(StreamKind kind, OPCHANDLE clientGroup, DWORD transactionId,
                        const std::vector<StreamValue>& values);
// A new block: the write header and one item header per (client handle, error).
HGLOBAL buildWriteStream(OPCHANDLE clientGroup, DWORD transactionId,
                         const std::vector<std::pair<OPCHANDLE, HRESULT>>& results);

}  // namespace fakeopc::detail
