#pragma once

// The renderers the engine drives, for callers that use several of them.
#include "render/audio_attach.h"
#include "render/compat_pass.h"
#include "render/concat.h"
#include "render/files.h"
#include "render/segments.h"
#include "render/xfade.h"
