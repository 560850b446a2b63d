/* Shared declarations of the bench workload: a serial-controlled temperature logger. */
#ifndef LOGGER_H
#define LOGGER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Q16.16 fixed point. */
typedef int32_t fixed_t;
#define FIXED_ONE ((fixed_t)1 << 16)
#define FIXED_FROM_INT(n) ((fixed_t)(n)*FIXED_ONE)

fixed_t fixedMultiply(fixed_t a, fixed_t b);
fixed_t fixedDivide(fixed_t a, fixed_t b);
fixed_t fixedSquareRoot(fixed_t x);
fixed_t fixedFromThermistor(uint16_t adc);

typedef struct {
    fixed_t kp, ki, kd;
    fixed_t integral, previousError;
    fixed_t outputMin, outputMax;
} Pid;

void pidInit(Pid *pid, fixed_t kp, fixed_t ki, fixed_t kd);
fixed_t pidStep(Pid *pid, fixed_t setpoint, fixed_t measured);

uint16_t crc16Ccitt(uint16_t crc, const uint8_t *data, size_t length);
uint32_t crc32(uint32_t crc, const uint8_t *data, size_t length);
uint8_t crc8Maxim(const uint8_t *data, size_t length);

/* The serial link. */
void uartInit(uint32_t baud);
int uartPutChar(char c, FILE *stream);
int uartGetChar(FILE *stream);
int uartAvailable(void);

/* The command interpreter fed one received character at a time. */
void commandFeed(char c);

/* Readings kept for the statistics command. */
enum { HISTORY_LENGTH = 64 };
typedef struct {
    float samples[HISTORY_LENGTH];
    uint8_t count, next;
} History;

extern History history;
extern Pid heaterPid;
extern volatile fixed_t setpoint;
extern volatile uint8_t loggingEnabled;

void historyAdd(History *h, float value);
void historyReport(const History *h, FILE *out);

#endif
