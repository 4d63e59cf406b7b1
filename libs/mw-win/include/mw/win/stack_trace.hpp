// The calling thread's stack for crash reports, one text per frame.
#pragma once

#include <string>
#include <vector>

namespace mw::win {

// CaptureStackBackTrace, with each return address described: innermost first, starting with
// the caller of this function after skipping `frames_to_skip` more, at most `frames_to_capture`
// frames. Here a frame reads as the system's symbol text ("program(function+0x1a) [0x...]");
// on Windows as "module.exe+0x1a2b" (the module's file name and the offset into it), or
// "0x7ff6... (no module)" for an address outside every module. Empty when the system keeps no
// such record.
std::vector<std::string> capture_stack_back_trace(unsigned frames_to_skip, unsigned frames_to_capture);

}  // namespace mw::win
