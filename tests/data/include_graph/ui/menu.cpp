#include "app/form.h"
#include "net/dxplay.h"
#include "app/text_format.h"
#include "world/fish.h"
