#include "dedupe/dedupe_manager.h"
