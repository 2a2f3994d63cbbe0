#pragma once

namespace vdr::util {

// Runs the routine when the host application ends, while its event loops can
// still be woken: from the destructor of Qt's application object, before it is
// gone. Routines run once, last registered first. Callable from any thread.
void runAtApplicationExit(void (*routine)());

}  // namespace vdr::util
