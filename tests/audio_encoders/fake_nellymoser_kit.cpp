// A stand-in for the Nellymoser kit, linked in place of the real one by the time tests: a packet
// holds the first and last of its 256 samples, and decoding repeats a packet's first byte.
#include <cstring>

#include "platform/nellymoser_kit/nellymoser_kit.h"

namespace {
int g_handle;
}

int16_t nciInitEncodeACFR16(NCI_HANDLE* h) {
    *h = &g_handle;
    return NCI_NO_ERROR;
}
int16_t nciFreeEncodeACFR16(NCI_HANDLE* h) {
    *h = nullptr;
    return NCI_NO_ERROR;
}
int16_t nciInitDecodeACFR16(NCI_HANDLE* h) {
    *h = &g_handle;
    return NCI_NO_ERROR;
}
int16_t nciFreeDecodeACFR16(NCI_HANDLE* h) {
    *h = nullptr;
    return NCI_NO_ERROR;
}
int16_t nciEncodeACFR16(NCI_HANDLE, NCI_IOB_ACFR16* io) {
    std::memset(io->pPacketBuffer, 0, nciMAX_PACKET_BYTES_ACFR16);
    std::memcpy(io->pPacketBuffer, &io->pPCMBuffer[0], 2);
    std::memcpy(io->pPacketBuffer + 2, &io->pPCMBuffer[nciSAMPLES_ACFR16 - 1], 2);
    return NCI_NO_ERROR;
}
int16_t nciDecodeACFR16(NCI_HANDLE, NCI_IOB_ACFR16* io) {
    for (int i = 0; i < nciSAMPLES_ACFR16; ++i) io->pPCMBuffer[i] = io->pPacketBuffer[0];
    io->wSamplesInPCMBuffer = nciSAMPLES_ACFR16;
    return NCI_NO_ERROR;
}
