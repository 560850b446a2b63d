#include "srecord.h"
