#include "app/form.h"
#include "engine/sprite.h"
