// What the layer's dialogs (WiDialogs.cpp) need of the layer's state beyond
// the Wi functions: the current window without raising it, the resize hook,
// and the call log.
#pragma once

#include <string>

namespace zeph::term {

// The handle made current last (it may have been removed since).
int currentHandle();
// Makes `handle` current without raising it (an unknown handle: the top).
void setCurrentHandle(int handle);
// Whether window mode is open (terminal or headless).
bool windowModeOpen();
// Replaces the application's resize hook; the previous one.
using ResizeHook = void (*)(void);
ResizeHook swapResizeHook(ResizeHook hook);
// Adds "name(args)" to the headless call log.
void logCallText(std::string const& call);

}  // namespace zeph::term
