#include "reference_compositor.hpp"
