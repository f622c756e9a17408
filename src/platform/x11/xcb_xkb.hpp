// <xcb/xkb.h> names a struct field `explicit`, a C++ keyword; renaming it only
// while the header is read keeps the layout and lets C++ include it.
#pragma once

#define explicit explicit_components
#include <xcb/xkb.h>
#undef explicit
