#include "xvfb_display.hpp"
