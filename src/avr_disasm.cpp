#include "avr_disasm.h"
