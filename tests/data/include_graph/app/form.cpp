#include "ui/menu.h"
#include "net/lobby.h"
