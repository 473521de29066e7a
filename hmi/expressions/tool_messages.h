// For the command-line tools of the expression language and the line scripts: the message boxes of the
// libraries they run (a faulty tag file, a script library that does not load) as lines of the error
// output, and the text catalogue those boxes take their texts from.
#pragma once

namespace hmi {

// Answers every box at once and writes its text to the error output as "<program>: <text>"; loads the
// text catalogue, saying so on the error output when it is missing.
void SendToolMessagesToErrorOutput(const char* program);

}  // namespace hmi
