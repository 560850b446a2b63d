#include "avr_instructionset.h"
