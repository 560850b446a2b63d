/* Fixed-point arithmetic and the heater's PID controller. */
#include <avr/pgmspace.h>
#include <stdio.h>

#include "logger.h"

/* The 64-bit product carries 32 fraction bits, so the shift drops 16 of them: 1.5 * 2.5 is 98304 *
   163840 >> 16 = 245760, or 3.75. */
fixed_t fixedMultiply(fixed_t a, fixed_t b) {
    return (fixed_t)(((int64_t)a * b) >> 16);
}

/* Widening before the shift keeps the quotient's 16 fraction bits. A zero divisor gives the limit
   of a's sign, and 0 / 0 gives INT32_MAX. */
fixed_t fixedDivide(fixed_t a, fixed_t b) {
    if (b == 0) {
        return a < 0 ? INT32_MIN : INT32_MAX;
    }
    return (fixed_t)(((int64_t)a << 16) / b);
}

fixed_t fixedSquareRoot(fixed_t x) {
    if (x <= 0) {
        return 0;
    }
    /* The integer root of x * 2^16 is already in Q16.16: 4.0 becomes 2^34, whose root 2^17 is 2.0. */
    uint64_t value = (uint64_t)x << 16;
    uint64_t root = 0;
    uint64_t bit = (uint64_t)1 << 62;
    while (bit > value) {
        bit >>= 2;
    }
    /* One result bit is settled per pass, from the highest power of four not above the value, so
       the root is rounded down. */
    while (bit != 0) {
        if (value >= root + bit) {
            value -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return (fixed_t)root;
}

/* A 10 kOhm NTC thermistor in a divider with 10 kOhm, read by the 10-bit ADC: degrees Celsius
 * against ADC counts, every 64 counts, interpolated between entries. */
static const int16_t thermistorTable[17] PROGMEM = {1500, 1125, 870, 718, 605, 514,  435,  363, 295,
                                                    229,  163,  95,  22,  -60, -160, -310, -550};

fixed_t fixedFromThermistor(uint16_t adc) {
    if (adc > 1023) {
        adc = 1023;
    }
    /* The clamp keeps index at 15 or less, so index + 1 stays within the 17 entries. */
    const uint8_t index = (uint8_t)(adc >> 6);
    const int16_t low = (int16_t)pgm_read_word(&thermistorTable[index]);
    const int16_t high = (int16_t)pgm_read_word(&thermistorTable[index + 1]);
    const fixed_t fraction = (fixed_t)(adc & 63) << 10; /* of 64, in Q16.16 */
    /* Entries are tenths of a degree. For adc 480, index is 7 and the fraction one half: 363 - 34
       = 329, returned as 32.9. */
    const fixed_t tenths =
        FIXED_FROM_INT(low) + fixedMultiply(FIXED_FROM_INT(high - low), fraction);
    return fixedDivide(tenths, FIXED_FROM_INT(10));
}

void pidInit(Pid *pid, fixed_t kp, fixed_t ki, fixed_t kd) {
    pid->kp = kp;
    pid->ki = ki;
    pid->kd = kd;
    pid->integral = 0;
    pid->previousError = 0;
    pid->outputMin = 0;
    pid->outputMax = FIXED_FROM_INT(255);
}

/* No time step enters the sums, so the gains are per call and depend on a steady calling rate. */
fixed_t pidStep(Pid *pid, fixed_t target, fixed_t measured) {
    const fixed_t error = target - measured;
    pid->integral += fixedMultiply(pid->ki, error);
    /* Clamp the integral term so that a long saturation does not wind it up. */
    if (pid->integral > pid->outputMax) {
        pid->integral = pid->outputMax;
    } else if (pid->integral < pid->outputMin) {
        pid->integral = pid->outputMin;
    }
    const fixed_t derivative = error - pid->previousError;
    pid->previousError = error;
    fixed_t output =
        fixedMultiply(pid->kp, error) + pid->integral + fixedMultiply(pid->kd, derivative);
    if (output > pid->outputMax) {
        output = pid->outputMax;
    } else if (output < pid->outputMin) {
        output = pid->outputMin;
    }
    return output;
}
