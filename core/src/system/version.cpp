#include "system/version.h"
