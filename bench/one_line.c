/* The least a C program does that writes a line: bench/run.sh sets the instructions and the time
   of its start beside tarnwick's. */
#include <stdio.h>

int main(void) {
    return puts("Tarnwick version 1.9") == EOF;
}
