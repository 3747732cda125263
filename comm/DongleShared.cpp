/*
 * Closes the dongle's shared descriptor and puts the state its ports share back to starting
 * values, broadly in Reset and narrowly when the dongle's own port vanishes.
 */
#include "comm/DongleShared.h"

#include <unistd.h>

CDongleShared::~CDongleShared() { CloseHandle(); }

void CDongleShared::CloseHandle()
{
    if (SharedDongleHandle >= 0)
        ::close(SharedDongleHandle);
    SharedDongleHandle = -1;
}

void CDongleShared::Reset()
{
    CloseHandle();
    SharedDonglePort = -1;
    DongleUsers = 0;
    booted = 0;
    received.clear();
    for (BgapiEndpointEntry &e : endpoints)
        e = BgapiEndpointEntry {};
}

void CDongleShared::PortRemoved(int comNumber)
{
    // COM5 matches index 4; without the first test, COM number 0 would match the -1 of "no port".
    if (SharedDonglePort < 0 || comNumber - 1 != SharedDonglePort)
        return;
    booted = 0;
    CloseHandle();
    SharedDonglePort = -1;
}
