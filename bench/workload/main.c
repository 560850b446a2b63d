/*
 * The bench workload: a temperature logger for the ATmega2560 (16 MHz), driven over its first
 * serial port. It reads a thermistor, runs a heater PID loop on Timer 1, keeps a history of
 * readings, and answers line commands such as "set 42.5", "pid 2.0 0.1 0.5", "log on",
 * "stats", "dump 0 64" and "crc hello". Its role is to give the disassembler a realistic
 * instruction mix: stdio with floats, string and conversion functions, a state machine,
 * 64-bit and fixed-point arithmetic, interrupts.
 */
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "logger.h"

#define CPU_HZ 16000000UL

History history;
Pid heaterPid;
volatile fixed_t setpoint = FIXED_FROM_INT(40);
volatile uint8_t loggingEnabled;
static volatile uint16_t ticks;
/* One byte, so the timer interrupt can't see it half written. */
static volatile uint8_t heaterDuty;

static FILE uartStream = FDEV_SETUP_STREAM(uartPutChar, uartGetChar, _FDEV_SETUP_RW);

/* Settings kept across resets, guarded by a CRC-16. */
typedef struct {
    /* The checksum covers the bytes before crc, so crc has to stay the last field. */
    fixed_t setpoint, kp, ki, kd;
    uint16_t crc;
} Settings;
static Settings EEMEM storedSettings;

/* The CRC starts from 0xFFFF here and in settingsLoad; the two must agree. The update call
   rewrites only the EEPROM bytes that differ. */
static void settingsSave(void) {
    Settings settings = {setpoint, heaterPid.kp, heaterPid.ki, heaterPid.kd, 0};
    settings.crc = crc16Ccitt(0xFFFF, (const uint8_t *)&settings, offsetof(Settings, crc));
    eeprom_update_block(&settings, &storedSettings, sizeof settings);
}

/* Nothing live is touched until the checksum matches. On -1 the setpoint keeps its initial value
   and main starts the controller with default gains. */
static int settingsLoad(void) {
    Settings settings;
    eeprom_read_block(&settings, &storedSettings, sizeof settings);
    if (crc16Ccitt(0xFFFF, (const uint8_t *)&settings, offsetof(Settings, crc)) != settings.crc) {
        return -1;
    }
    setpoint = settings.setpoint;
    pidInit(&heaterPid, settings.kp, settings.ki, settings.kd);
    return 0;
}

/* Ring buffer of received characters, filled by the receive interrupt. */
static volatile uint8_t rxBuffer[64];
/* Only the interrupt moves rxHead and only uartGetChar moves rxTail. Equal indices mean empty, so
   the buffer holds at most 63 characters. */
static volatile uint8_t rxHead, rxTail;

ISR(USART0_RX_vect) {
    /* The register is read even when the buffer is full, because that read clears the interrupt's
       cause; the character is then dropped. */
    const uint8_t c = UDR0;
    const uint8_t next = (uint8_t)((rxHead + 1) % sizeof rxBuffer);
    if (next != rxTail) {
        /* The byte is stored before rxHead moves, so a reader never finds an index ahead of its
           data. */
        rxBuffer[rxHead] = c;
        rxHead = next;
    }
}

void uartInit(uint32_t baud) {
    /* Double-speed mode divides the clock by 8. For 38400 baud, 2000000 / 38400 gives 52, less 1
       is 51. */
    const uint16_t divisor = (uint16_t)((CPU_HZ / 8 / baud) - 1);
    UBRR0H = (uint8_t)(divisor >> 8);
    UBRR0L = (uint8_t)divisor;
    UCSR0A = _BV(U2X0);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
}

/* Each newline goes out as CR LF through one nested call. The wait is a busy loop, so long output
   holds up the main loop. */
int uartPutChar(char c, FILE *stream) {
    if (c == '\n') {
        uartPutChar('\r', stream);
    }
    loop_until_bit_is_set(UCSR0A, UDRE0);
    UDR0 = (uint8_t)c;
    return 0;
}

int uartAvailable(void) {
    return rxHead != rxTail;
}

/* Blocks until the receive interrupt delivers a character, so interrupts must be on. The slot is
   read before rxTail advances, since the interrupt may refill it afterwards. */
int uartGetChar(FILE *stream) {
    (void)stream;
    while (!uartAvailable()) {
    }
    const uint8_t c = rxBuffer[rxTail];
    rxTail = (uint8_t)((rxTail + 1) % sizeof rxBuffer);
    return c;
}

/* 100 Hz: time base and a slow software PWM of the heater on PB7. */
ISR(TIMER1_COMPA_vect) {
    static uint8_t phase;
    ++ticks;
    /* The step 3 shares no factor with 256, so phase takes each byte value once in 256 ticks (2.56
       s). A duty of 64 therefore heats a quarter of the time, and 0 never. */
    phase = (uint8_t)(phase + 3);
    if (phase < heaterDuty) {
        PORTB |= _BV(PB7);
    } else {
        PORTB &= (uint8_t)~_BV(PB7);
    }
}

/* Starts a single conversion and waits for it; main must have enabled the converter. The result is
   0 to 1023, the range fixedFromThermistor expects. */
static uint16_t adcRead(uint8_t channel) {
    ADMUX = (uint8_t)(_BV(REFS0) | (channel & 7));
    ADCSRA |= _BV(ADSC);
    loop_until_bit_is_clear(ADCSRA, ADSC);
    return ADC;
}

/* Until the buffer is full, next equals count; after that each new value replaces the oldest. */
void historyAdd(History *h, float value) {
    h->samples[h->next] = value;
    h->next = (uint8_t)((h->next + 1) % HISTORY_LENGTH);
    if (h->count < HISTORY_LENGTH) {
        ++h->count;
    }
}

static int compareFloats(const void *a, const void *b) {
    const float x = *(const float *)a, y = *(const float *)b;
    /* Subtracting the floats and returning an int would make values less than 1 apart look equal. */
    return (x > y) - (x < y);
}

void historyReport(const History *h, FILE *out) {
    if (h->count == 0) {
        fputs_P(PSTR("no readings\n"), out);
        return;
    }
    float sorted[HISTORY_LENGTH];
    /* Sorting a copy leaves the ring's order intact. The first count slots are the filled ones,
       both before and after the ring wraps. */
    memcpy(sorted, h->samples, h->count * sizeof sorted[0]);
    qsort(sorted, h->count, sizeof sorted[0], compareFloats);
    float sum = 0, sumSquares = 0;
    for (uint8_t i = 0; i < h->count; ++i) {
        sum += sorted[i];
        sumSquares += sorted[i] * sorted[i];
    }
    const float mean = sum / h->count;
    /* Rounding can push the mean square slightly below the squared mean when readings are nearly
       equal; fmaxf keeps the root's argument from going negative. */
    const float deviation = sqrtf(fmaxf(sumSquares / h->count - mean * mean, 0));
    fprintf_P(out, PSTR("n=%u min=%.2f median=%.2f max=%.2f mean=%.3f sd=%.3f\n"), h->count,
              (double)sorted[0], (double)sorted[h->count / 2], (double)sorted[h->count - 1],
              (double)mean, (double)deviation);
}

static float fixedToFloat(fixed_t value) {
    return (float)value / FIXED_ONE;
}
static fixed_t floatToFixed(float value) {
    /* Rounds to the nearest step: 0.1 * 65536 = 6553.6 becomes 6554. */
    return (fixed_t)lroundf(value * FIXED_ONE);
}

/* Commands: a word and its arguments, one line each. */
typedef void (*CommandHandler)(char *arguments);
typedef struct {
    /* Held inline, so the text lies in flash with the table; a name may have at most 7 characters. */
    char name[8];
    CommandHandler handler;
} Command;

static void commandSet(char *arguments) {
    char *end;
    const double value = strtod(arguments, &end);
    if (end == arguments || value < 0 || value > 150) {
        puts_P(PSTR("set: 0 to 150 degrees"));
        return;
    }
    setpoint = floatToFixed((float)value);
    printf_P(PSTR("setpoint %.1f\n"), (double)fixedToFloat(setpoint));
}

static void commandPid(char *arguments) {
    float kp, ki, kd;
    /* All three gains must parse before any is applied. pidInit then also clears the integral and
       the previous error. */
    if (sscanf_P(arguments, PSTR("%f %f %f"), &kp, &ki, &kd) != 3) {
        puts_P(PSTR("pid: three gains"));
        return;
    }
    pidInit(&heaterPid, floatToFixed(kp), floatToFixed(ki), floatToFixed(kd));
    printf_P(PSTR("kp=%.3f ki=%.3f kd=%.3f\n"), (double)kp, (double)ki, (double)kd);
}

static void commandLog(char *arguments) {
    if (strcasecmp_P(arguments, PSTR("on")) == 0) {
        loggingEnabled = 1;
    } else if (strcasecmp_P(arguments, PSTR("off")) == 0) {
        loggingEnabled = 0;
    } else {
        puts_P(PSTR("log: on or off"));
    }
}

static void commandStats(char *arguments) {
    (void)arguments;
    historyReport(&history, stdout);
}

static void commandDump(char *arguments) {
    char *rest;
    /* Base 0 accepts decimal, 0x and octal numbers. A missing length reads as 0 and prints
       nothing. */
    const unsigned long start = strtoul(arguments, &rest, 0);
    const unsigned long length = strtoul(rest, NULL, 0);
    char ascii[17];
    /* Rows are whole, so a length of 20 prints 32 bytes; the cap is 256 rows. */
    for (unsigned long offset = 0; offset < length && offset < 4096; offset += 16) {
        printf_P(PSTR("%05lX "), start + offset);
        for (uint8_t i = 0; i < 16; ++i) {
            /* The far read takes a 32-bit address, which flash above 64 KB needs. */
            const uint8_t byte = pgm_read_byte_far(start + offset + i);
            printf_P(PSTR(" %02X"), byte);
            ascii[i] = isprint(byte) ? (char)byte : '.';
        }
        ascii[16] = '\0';
        printf_P(PSTR("  %s\n"), ascii);
    }
}

static void commandCrc(char *arguments) {
    const size_t length = strlen(arguments);
    const uint8_t *bytes = (const uint8_t *)arguments;
    printf_P(PSTR("crc16=%04X crc32=%08lX crc8=%02X\n"), crc16Ccitt(0xFFFF, bytes, length),
             (unsigned long)crc32(0, bytes, length), crc8Maxim(bytes, length));
}

static void commandSave(char *arguments) {
    (void)arguments;
    settingsSave();
    puts_P(PSTR("saved"));
}

static void commandStatus(char *arguments) {
    (void)arguments;
    const fixed_t temperature = fixedFromThermistor(adcRead(0));
    char text[12];
    dtostrf(fixedToFloat(temperature), 6, 2, text);
    printf_P(PSTR("t=%s set=%.1f duty=%u uptime=%u.%02us\n"), text, (double)fixedToFloat(setpoint),
             heaterDuty, ticks / 100, ticks % 100);
}

static void commandSqrt(char *arguments) {
    const long value = atol(arguments);
    const fixed_t root = fixedSquareRoot(FIXED_FROM_INT(value));
    /* The fraction is scaled to four digits and cut, not rounded: for 2 the fixed root prints
       1.4141 beside the float's 1.4142. */
    printf_P(PSTR("fixed %ld.%04ld float %.4f\n"), (long)(root >> 16),
             (long)(((root & 0xFFFF) * 10000L) >> 16), sqrt((double)value));
}

/* Declared ahead because the table names this handler and the handler walks the table. */
static void commandHelp(char *arguments);

static const Command commands[] PROGMEM = {
    {"set", commandSet},   {"pid", commandPid},   {"log", commandLog},   {"stats", commandStats},
    {"dump", commandDump}, {"crc", commandCrc},   {"save", commandSave}, {"status", commandStatus},
    {"sqrt", commandSqrt}, {"help", commandHelp},
};

static void commandHelp(char *arguments) {
    (void)arguments;
    for (uint8_t i = 0; i < sizeof commands / sizeof commands[0]; ++i) {
        printf_P(PSTR("%S "), commands[i].name);
    }
    putchar('\n');
}

static void commandRun(char *line) {
    char *save;
    char *word = strtok_r(line, " \t", &save);
    if (word == NULL) {
        return;
    }
    /* strtok_r ends the word in place and leaves save behind it. With no rest, arguments points at
       the terminator, so handlers get an empty string and not NULL. */
    char *arguments = save != NULL ? save : word + strlen(word);
    while (isspace((unsigned char)*arguments)) {
        ++arguments;
    }
    for (uint8_t i = 0; i < sizeof commands / sizeof commands[0]; ++i) {
        if (strcmp_P(word, commands[i].name) == 0) {
            /* The table is in flash, so the handler's address has to be fetched from there before
               the call. */
            const CommandHandler handler = (CommandHandler)pgm_read_ptr(&commands[i].handler);
            handler(arguments);
            return;
        }
    }
    printf_P(PSTR("unknown command '%s'\n"), word);
}

/* The line editor: a small state machine over the received characters. */
typedef enum { lineText, lineEscape, lineEscapeBracket, lineOverflow } LineState;

/* State, text and length persist between calls. Escape sequences leave the text untouched, so
   typing resumes where it stopped. */
void commandFeed(char c) {
    static char line[48];
    static uint8_t length;
    static LineState state = lineText;
    switch (state) {
    case lineText:
        if (c == '\r' || c == '\n') {
            putchar('\n');
            /* Length never exceeds 47, so the terminator fits in the 48 bytes. */
            line[length] = '\0';
            commandRun(line);
            length = 0;
        } else if (c == 0x1B) {
            state = lineEscape;
        } else if (c == '\b' || c == 0x7F) {
            if (length > 0) {
                --length;
                fputs_P(PSTR("\b \b"), stdout);
            }
        } else if (length < sizeof line - 1) {
            line[length++] = c;
            putchar(c);
        } else {
            /* The character that did not fit is dropped, and the whole line is discarded at its
               end instead of being run cut short. */
            state = lineOverflow;
        }
        break;
    case lineEscape:
        /* An up arrow arrives as ESC [ A. After ESC, any character but '[' is swallowed and ends
           the sequence. */
        state = c == '[' ? lineEscapeBracket : lineText;
        break;
    case lineEscapeBracket:
        /* Cursor keys and the like end with a letter: dropped. */
        if (isalpha((unsigned char)c)) {
            state = lineText;
        }
        break;
    case lineOverflow:
        if (c == '\r' || c == '\n') {
            puts_P(PSTR("\nline too long"));
            length = 0;
            state = lineText;
        }
        break;
    }
}

int main(void) {
    DDRB |= _BV(PB7);
    uartInit(38400);
    stdout = stdin = &uartStream;
    /* Prescaler 128 gives a 125 kHz ADC clock, within the range for full 10-bit results. */
    ADCSRA = _BV(ADEN) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0);
    TCCR1B = _BV(WGM12) | _BV(CS11) | _BV(CS10);
    /* The timer counts 0 to 2499 at 250 kHz, which makes 10 ms a tick. */
    OCR1A = (uint16_t)(CPU_HZ / 64 / 100 - 1);
    TIMSK1 = _BV(OCIE1A);
    if (settingsLoad() != 0) {
        pidInit(&heaterPid, FIXED_FROM_INT(8), FIXED_ONE / 4, FIXED_FROM_INT(2));
    }
    sei();
    printf_P(PSTR("logger ready, setpoint %.1f\n"), (double)fixedToFloat(setpoint));

    uint16_t lastSample = 0;
    for (;;) {
        while (uartAvailable()) {
            commandFeed((char)getchar());
        }
        /* The two bytes of ticks are loaded separately; a tick between the loads, as from 0x00FF
           to 0x0100, would give a mixed value. */
        cli();
        const uint16_t now = ticks;
        sei();
        /* The 16-bit difference survives the wrap of ticks: from 65500 to 64 is 100. */
        if ((uint16_t)(now - lastSample) >= 100) {
            lastSample = now;
            const fixed_t temperature = fixedFromThermistor(adcRead(0));
            /* pidStep keeps its output within 0 to 255, so the whole part fits the byte; 102.5
               becomes 102. */
            heaterDuty = (uint8_t)(pidStep(&heaterPid, setpoint, temperature) >> 16);
            historyAdd(&history, fixedToFloat(temperature));
            if (loggingEnabled) {
                printf_P(PSTR("%u.%02u %.2f %u\n"), now / 100, now % 100,
                         (double)fixedToFloat(temperature), heaterDuty);
            }
        }
    }
}
