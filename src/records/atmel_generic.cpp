#include "atmel_generic.h"
