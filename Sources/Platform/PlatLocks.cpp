#include "Platform/PlatLocks.h"
