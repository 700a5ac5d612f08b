/*
 * Reads a socket's unacknowledged send bytes with the SIOCOUTQ ioctl, giving -1 when the call
 * fails.
 */
#include "platform/SocketSendQueue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace Quarn::Platform
{
long unacknowledgedSendBytes(int socketDescriptor)
{
    int bytes = 0;
    if (::ioctl(socketDescriptor, SIOCOUTQ, &bytes) != 0)
        return -1;
    return bytes;
}
} // namespace Quarn::Platform
