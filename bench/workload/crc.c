/* Checksums of the log frames: CRC-16/CCITT (table driven), CRC-32 (bitwise), CRC-8/Maxim. */
#include <util/crc16.h>

#include "logger.h"

/* Built on first use: 512 bytes of RAM buy eight times fewer shifts per byte. */
static uint16_t crc16Table[256];
static uint8_t crc16TableReady;

static void crc16BuildTable(void) {
    for (uint16_t index = 0; index < 256; ++index) {
        uint16_t crc = (uint16_t)(index << 8);
        for (uint8_t bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? (uint16_t)(crc << 1 ^ 0x1021) : (uint16_t)(crc << 1);
        }
        crc16Table[index] = crc;
    }
    crc16TableReady = 1;
}

uint16_t crc16Ccitt(uint16_t crc, const uint8_t *data, size_t length) {
    if (!crc16TableReady) {
        crc16BuildTable();
    }
    while (length-- != 0) {
        crc = (uint16_t)(crc << 8 ^ crc16Table[(uint8_t)(crc >> 8 ^ *data++)]);
    }
    return crc;
}

uint32_t crc32(uint32_t crc, const uint8_t *data, size_t length) {
    crc = ~crc;
    while (length-- != 0) {
        crc ^= *data++;
        for (uint8_t bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320UL : crc >> 1;
        }
    }
    return ~crc;
}

uint8_t crc8Maxim(const uint8_t *data, size_t length) {
    uint8_t crc = 0;
    while (length-- != 0) {
        crc = _crc_ibutton_update(crc, *data++);
    }
    return crc;
}
