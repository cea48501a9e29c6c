#include "platform/host.h"
#include "codecs/cp1251.h"
