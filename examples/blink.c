/*
 * A heartbeat blinker for the ATmega328P (an Arduino Uno: 16 MHz, LED on PB5).
 *
 * Timer 1 interrupts a hundred times a second and counts ticks. The main loop lights and
 * darkens the LED for the times of a pattern kept in flash, and reports every step on the
 * serial port (9600 baud, 8N1) as a line such as "3 0258", the step and its length in
 * milliseconds in hexadecimal.
 */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <stdint.h>

#define CPU_HZ 16000000UL
#define BAUD 9600
#define TICKS_PER_SECOND 100
#define MS_PER_TICK (1000 / TICKS_PER_SECOND)

/* On and off times alternate, in timer ticks: two short beats and a long rest. */
static const uint8_t pattern[] PROGMEM = {8, 12, 8, 60};
static const char hexDigits[] PROGMEM = "0123456789ABCDEF";

static volatile uint16_t ticks;

ISR(TIMER1_COMPA_vect) { ++ticks; }

static uint16_t ticksNow(void) {
    uint8_t sreg = SREG;
    cli();
    uint16_t now = ticks;
    SREG = sreg;
    return now;
}

static void uartPut(char c) {
    while (!(UCSR0A & _BV(UDRE0))) {
    }
    UDR0 = c;
}

static void uartPutHex(uint16_t value) {
    for (int8_t shift = 12; shift >= 0; shift -= 4) {
        uartPut(pgm_read_byte(&hexDigits[(value >> shift) & 0x0F]));
    }
}

int main(void) {
    DDRB |= _BV(DDB5);

    UBRR0 = CPU_HZ / 16 / BAUD - 1;
    UCSR0B = _BV(TXEN0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);

    /* CTC mode, clock / 64: 250,000 counts a second. */
    OCR1A = CPU_HZ / 64 / TICKS_PER_SECOND - 1;
    TCCR1B = _BV(WGM12) | _BV(CS11) | _BV(CS10);
    TIMSK1 = _BV(OCIE1A);
    sei();

    uint8_t step = 0;
    for (;;) {
        uint16_t length = pgm_read_byte(&pattern[step]);
        if (step % 2 == 0) {
            PORTB |= _BV(PORTB5);
        } else {
            PORTB &= ~_BV(PORTB5);
        }

        uartPut('0' + step);
        uartPut(' ');
        uartPutHex(length * MS_PER_TICK);
        uartPut('\r');
        uartPut('\n');

        uint16_t start = ticksNow();
        while ((uint16_t)(ticksNow() - start) < length) {
        }
        step = (step + 1) % sizeof pattern;
    }
}
