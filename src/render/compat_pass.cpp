#include "render/renderers.h"
