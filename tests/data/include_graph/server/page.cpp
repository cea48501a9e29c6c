#include "ui/world_score.h"
#include "codecs/cp1251.h"
#include "platform/net/coordinator_wire.h"
