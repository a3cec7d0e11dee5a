/* The Linux test guest's helper, built static: raw TPM 2.0 commands through /dev/tpm0 and a
 * GPT writer (the installer's, and the build's for the boot disk). One program for both keeps
 * the initramfs to busybox and this file.
 *
 *   guesttool pcr N                 PCR <sha256 of PCR N, hex>
 *   guesttool extend N              EXTENDED <PCR N after extending it with a fixed digest>
 *   guesttool nvwrite HEX           NVWRITTEN <bytes> (defines the index when it is missing)
 *   guesttool nvread                NVREAD <hex> | NVREAD none
 *   guesttool gpt PATH ESP_SECTORS  writes a protective MBR and both GPTs with one EFI system
 *                                   partition from sector 2048; PATH is a disk or an image file
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

/* nv_define, nv_write and nv_read share this index and size. An index that exists already keeps
   the size it was defined with, because nv_define takes "already defined" as success. */
#define NV_INDEX 0x01500017u
#define NV_SIZE 32u

/* One command is in work at a time: begin resets length, the put functions append, transmit sends
   the buffer and fills response. The longest command, nv_write's, takes 67 of the 1024 bytes. */
static uint8_t command[1024], response[4096];
static size_t length;

static void put8(uint8_t value) { command[length++] = value; }
/* TPM fields are big-endian, unlike the GPT fields further down: put32(0x17E) appends 00 00 01 7E. */
static void put16(uint16_t value) { put8((uint8_t)(value >> 8)); put8((uint8_t)value); }
static void put32(uint32_t value) { put16((uint16_t)(value >> 16)); put16((uint16_t)value); }
static uint16_t get16(const uint8_t* at) { return (uint16_t)(at[0] << 8 | at[1]); }
static uint32_t get32(const uint8_t* at) { return (uint32_t)get16(at) << 16 | get16(at + 2); }

/* Commands begun with tag 0x8002 carry a session, so password_session must follow their handles
   and come before their parameters. Those begun with 0x8001 have none. */
static void begin(uint16_t tag, uint32_t code) {
    length = 0;
    put16(tag);
    put32(0); /* size, set by transmit */
    put32(code);
}

/* The empty password session: owner and index have no authorization value. */
static void password_session(void) {
    /* Byte count of the session that follows: handle 4, nonce size 2, attributes 1, hmac size 2. */
    put32(9);
    put32(0x40000009u); /* TPM_RS_PW */
    put16(0);           /* nonce */
    put8(0);            /* attributes */
    put16(0);           /* hmac */
}

/* Sends the command; the response code, or -1 when the device fails. */
static long transmit(size_t* received) {
    /* The size field at offset 2 counts the whole command, header included, so it can be filled in
       only now. A PCR read of 20 bytes gets 00 00 00 14. */
    command[2] = (uint8_t)(length >> 24);
    command[3] = (uint8_t)(length >> 16);
    command[4] = (uint8_t)(length >> 8);
    command[5] = (uint8_t)length;
    int tpm = open("/dev/tpm0", O_RDWR | O_CLOEXEC);
    if (tpm < 0) {
        printf("ERROR tpm %s\n", strerror(errno));
        return -1;
    }
    /* The device takes a command in one write, so a short write counts as failure and nothing is
       read. An answer under 10 bytes lacks a full header. */
    ssize_t count = write(tpm, command, length) == (ssize_t)length ? read(tpm, response, sizeof response) : -1;
    close(tpm);
    if (count < 10) {
        printf("ERROR tpm transfer\n");
        return -1;
    }
    *received = (size_t)count;
    /* The code follows the tag (2 bytes) and the size (4). Failures that return -1 are printed
       here already, so callers print only codes the TPM itself gave. */
    return (long)get32(response + 6);
}

static void hex(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) printf("%02x", data[i]);
}

static int pcr_read(unsigned index, uint8_t digest[32]) {
    begin(0x8001, 0x17E); /* TPM2_PCR_Read */
    put32(1);
    put16(0x000B); /* SHA-256 */
    put8(3);
    /* The PCR selection is a bitmap of three bytes, lowest PCRs first, for PCR 0 to 23. PCR 10
       gives 00 04 00. */
    put8((uint8_t)(index < 8 ? 1u << index : 0));
    put8((uint8_t)(index >= 8 && index < 16 ? 1u << (index - 8) : 0));
    put8((uint8_t)(index >= 16 ? 1u << (index - 16) : 0));
    size_t received = 0;
    long code = transmit(&received);
    /* header 10, update counter 4, selection 10, digest count 4, size 2, digest 32 */
    if (code != 0 || received < 62 || get32(response + 24) != 1 || get16(response + 28) != 32) {
        /* A code of 0 gets here too, when the TPM answers without exactly one 32-byte digest, as
           it does for a PCR it does not hold in the SHA-256 bank. */
        if (code >= 0) printf("ERROR tpm pcr_read 0x%lx\n", code);
        return -1;
    }
    memcpy(digest, response + 30, 32);
    return 0;
}

static int pcr(unsigned index, const char* label) {
    uint8_t digest[32];
    if (pcr_read(index, digest) != 0) return 1;
    printf("%s ", label);
    hex(digest, 32);
    printf("\n");
    return 0;
}

static int extend(unsigned index) {
    begin(0x8002, 0x182); /* TPM2_PCR_Extend */
    put32(index);
    password_session();
    put32(1);
    put16(0x000B);
    /* The digest is always A0, A1 up to BF, so the new PCR value depends only on the old one. It
       has no size field: the algorithm before it fixes the length. */
    for (int i = 0; i < 32; ++i) put8((uint8_t)(0xA0 + i));
    size_t received = 0;
    long code = transmit(&received);
    if (code != 0) {
        if (code > 0) printf("ERROR tpm extend 0x%lx\n", code);
        return 1;
    }
    /* The answer to an extend does not hold the new value, so it is read back with a second
       command. */
    return pcr(index, "EXTENDED");
}

static int nv_define(void) {
    begin(0x8002, 0x12A); /* TPM2_NV_DefineSpace */
    put32(0x40000001u);   /* TPM_RH_OWNER */
    password_session();
    put16(0);              /* auth of the index: none */
    /* Size of the public area below: index 4, name algorithm 2, attributes 4, policy size 2, data
       size 2. */
    put16(14);             /* TPMS_NV_PUBLIC */
    put32(NV_INDEX);
    put16(0x000B);
    put32(0x00060006u);    /* OWNERWRITE | AUTHWRITE | OWNERREAD | AUTHREAD */
    put16(0);              /* policy */
    put16(NV_SIZE);
    size_t received = 0;
    long code = transmit(&received);
    /* The mask compares the low twelve bits only. Accepting an existing index lets nv_write call
       this before every write, the first as well as later ones. */
    if (code == 0 || (code & 0xFFF) == 0x14C) return 0; /* TPM_RC_NV_DEFINED: there already */
    if (code > 0) printf("ERROR tpm nv_define 0x%lx\n", code);
    return 1;
}

static int nv_write(const char* text) {
    /* Shorter input is padded with zeros, since the whole index is written each time. "0102"
       stores 01 02 and thirty zero bytes, and nvread then shows all 64 digits. */
    uint8_t data[NV_SIZE] = {0};
    size_t size = strlen(text) / 2;
    if (size == 0 || size > NV_SIZE || strlen(text) % 2) {
        printf("ERROR nvwrite takes 1 to %u bytes in hex\n", NV_SIZE);
        return 1;
    }
    /* All digits are parsed before the first TPM command, so input rejected here leaves the index
       as it was. */
    for (size_t i = 0; i < size; ++i) {
        unsigned value;
        if (sscanf(text + 2 * i, "%2x", &value) != 1) {
            printf("ERROR nvwrite takes hex\n");
            return 1;
        }
        data[i] = (uint8_t)value;
    }
    if (nv_define() != 0) return 1;
    begin(0x8002, 0x137); /* TPM2_NV_Write */
    put32(NV_INDEX);      /* authorized by the index itself */
    put32(NV_INDEX);
    password_session();
    put16(NV_SIZE);
    for (unsigned i = 0; i < NV_SIZE; ++i) put8(data[i]);
    /* Offset within the index: the write starts at its first byte. */
    put16(0);
    size_t received = 0;
    long code = transmit(&received);
    if (code != 0) {
        if (code > 0) printf("ERROR tpm nv_write 0x%lx\n", code);
        return 1;
    }
    /* Reports the bytes given on the command line, without the padding. */
    printf("NVWRITTEN %zu\n", size);
    return 0;
}

static int nv_read(void) {
    begin(0x8002, 0x14E); /* TPM2_NV_Read */
    put32(NV_INDEX);
    put32(NV_INDEX);
    password_session();
    put16(NV_SIZE);
    put16(0);
    size_t received = 0;
    long code = transmit(&received);
    if (code < 0) return 1;
    /* An index that was never defined and one defined but never written both mean that nothing is
       stored. That is a valid answer, so the exit status is 0. In 0x18B the 0x100 part points at
       the first handle. */
    if ((code & 0xFFF) == 0x18B || (code & 0xFFF) == 0x14A) { /* TPM_RC_HANDLE, TPM_RC_NV_UNINITIALIZED */
        printf("NVREAD none\n");
        return 0;
    }
    /* header 10, parameter size 4, TPM2B size 2, data */
    if (code != 0 || received < 16u + NV_SIZE || get16(response + 14) != NV_SIZE) {
        printf("ERROR tpm nv_read 0x%lx\n", code);
        return 1;
    }
    printf("NVREAD ");
    hex(response + 16, NV_SIZE);
    printf("\n");
    return 0;
}

/* ---- GPT ---- */

static uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        /* Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial
           is applied only when that bit was set. The nine characters "123456789" give 0xCBF43926. */
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static void le16(uint8_t* at, uint16_t value) { at[0] = (uint8_t)value; at[1] = (uint8_t)(value >> 8); }
static void le32(uint8_t* at, uint32_t value) { le16(at, (uint16_t)value); le16(at + 2, (uint16_t)(value >> 16)); }
static void le64(uint8_t* at, uint64_t value) { le32(at, (uint32_t)value); le32(at + 4, (uint32_t)(value >> 32)); }

/* A GUID in its on-disk (mixed-endian) form from its text. */
static void guid(uint8_t* at, const char* text) {
    /* The first three fields are stored little-endian, the last eight bytes in text order:
       C12A7328-F81F-11D2-BA4B... becomes 28 73 2A C1 1F F8 D2 11 BA 4B. */
    unsigned a, b, c, d[8];
    sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7]);
    le32(at, a);
    le16(at + 4, (uint16_t)b);
    le16(at + 6, (uint16_t)c);
    for (int i = 0; i < 8; ++i) at[8 + i] = (uint8_t)d[i];
}

/* Sectors are 512 bytes throughout, and a partial write is a failure. */
static int write_at(int disk, const uint8_t* data, size_t size, uint64_t sector) {
    return pwrite(disk, data, size, (off_t)(sector * 512)) == (ssize_t)size ? 0 : -1;
}

static void header(uint8_t* block, uint64_t mine, uint64_t other, uint64_t entries, uint64_t last_usable, uint32_t entries_crc) {
    memset(block, 0, 512);
    memcpy(block, "EFI PART", 8);
    le32(block + 8, 0x00010000u);
    le32(block + 12, 92);
    le64(block + 24, mine);
    le64(block + 32, other);
    /* First usable sector: MBR, header and the 32 sectors of entries (128 of 128 bytes each) fill
       sectors 0 to 33. */
    le64(block + 40, 34);
    le64(block + 48, last_usable);
    guid(block + 56, "4B49564F-544F-5300-0000-00000000D15C");
    le64(block + 72, entries);
    le32(block + 80, 128);
    le32(block + 84, 128);
    le32(block + 88, entries_crc);
    /* Must stay the last step: the checksum covers all 92 header bytes, with its own field still
       zero from the memset. */
    le32(block + 16, crc32(block, 92));
}

static int gpt(const char* path, uint64_t esp_sectors) {
    int disk = open(path, O_RDWR | O_CLOEXEC);
    if (disk < 0) {
        printf("ERROR gpt %s: %s\n", path, strerror(errno));
        return 1;
    }
    uint64_t bytes = 0;
    struct stat status;
    /* The ioctl works on block devices only; an image file takes its size from fstat. If both
       fail, the size is 0 and the check below refuses the path. */
    if (ioctl(disk, BLKGETSIZE64, &bytes) != 0) bytes = fstat(disk, &status) == 0 ? (uint64_t)status.st_size : 0;
    uint64_t sectors = bytes / 512;
    if (sectors < 2048 + esp_sectors + 34) {
        printf("ERROR gpt %s: %llu sectors hold no partition of %llu\n", path, (unsigned long long)sectors,
               (unsigned long long)esp_sectors);
        close(disk);
        return 1;
    }
    /* The backup table and header take the last 33 sectors. With 67618 sectors and a partition of
       65536, the partition ends at 67583, the last usable sector is 67584, the backup entries
       start at 67585 and the header is at 67617. */
    uint64_t last = sectors - 1, last_usable = sectors - 34;
    static uint8_t mbr[512], entries[128 * 128], block[512];
    memset(mbr, 0, sizeof mbr);
    mbr[446 + 1] = 0x00; mbr[446 + 2] = 0x02; /* CHS 0/0/2 */
    mbr[446 + 4] = 0xEE;
    mbr[446 + 5] = 0xFF; mbr[446 + 6] = 0xFF; mbr[446 + 7] = 0xFF;
    le32(mbr + 446 + 8, 1);
    /* The protective entry starts at sector 1 and so covers one sector less than the disk holds,
       capped at what 32 bits can express. */
    le32(mbr + 446 + 12, last > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)last);
    mbr[510] = 0x55; mbr[511] = 0xAA;
    memset(entries, 0, sizeof entries);
    guid(entries, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    guid(entries + 16, "4B49564F-544F-5300-0000-0000000000E5");
    le64(entries + 32, 2048);
    /* The last sector is inclusive, hence the minus 1. */
    le64(entries + 40, 2048 + esp_sectors - 1);
    const char* name = "EFI system partition";
    for (int i = 0; name[i]; ++i) le16(entries + 56 + 2 * i, (uint16_t)name[i]);
    /* Both headers carry this checksum, so the entries must be complete here and stay unchanged
       until the second copy is written. */
    uint32_t entries_crc = crc32(entries, sizeof entries);
    int failed = write_at(disk, mbr, 512, 0);
    header(block, 1, last, 2, last_usable, entries_crc);
    failed |= write_at(disk, block, 512, 1) | write_at(disk, entries, sizeof entries, 2);
    /* The backup header swaps its own and the other position and points at its own copy of the
       entries. It reuses block, so the primary must have been written before. */
    header(block, last, 1, last - 32, last_usable, entries_crc);
    failed |= write_at(disk, entries, sizeof entries, last - 32) | write_at(disk, block, 512, last);
    failed |= fsync(disk);
    close(disk);
    if (failed) {
        printf("ERROR gpt %s: %s\n", path, strerror(errno));
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    /* Line buffering hands over each result line at once, even when stdout is a pipe. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc == 3 && strcmp(argv[1], "pcr") == 0) return pcr((unsigned)atoi(argv[2]), "PCR");
    if (argc == 3 && strcmp(argv[1], "extend") == 0) return extend((unsigned)atoi(argv[2]));
    if (argc == 3 && strcmp(argv[1], "nvwrite") == 0) return nv_write(argv[2]);
    if (argc == 2 && strcmp(argv[1], "nvread") == 0) return nv_read();
    if (argc == 4 && strcmp(argv[1], "gpt") == 0) return gpt(argv[2], strtoull(argv[3], NULL, 10));
    printf("ERROR usage: guesttool pcr N | extend N | nvwrite HEX | nvread | gpt PATH ESP_SECTORS\n");
    return 2;
}
