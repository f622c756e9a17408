// The help and version windows opened from the main window's "Archivo" menu.
#pragma once

namespace tomerin {

// Each call opens one more window, a child of the main window, and returns at once.
void ayuda();
void version();

}  // namespace tomerin
