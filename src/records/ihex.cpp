#include "ihex.h"
