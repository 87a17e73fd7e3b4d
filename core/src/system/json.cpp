#include "system/json.h"
