/*
 * Supplies the numbered texts behind the driver's errors and hands out the single table object
 * through which they are raised and looked up. A caller passes a number and its arguments to Raise
 * on that object, and the text stored under the number supplies the wording. The arguments have to
 * follow the placeholders of the text in order and type: 802 holds "%s: %d", which is why
 * RaiseInternal passes the module name first and the line second. Changing the placeholders of a
 * text therefore means changing its callers as well.
 */
#include "iodrivers/wqpedit/messages.h"

namespace wqp {

namespace {

// In the order of the table; searched from the start.
const iodrv::MessageEntry kEntries[] = {
    {1503, u"Ethernet I/O Driver"},
    {1504, u"Node"},
    {1505, u"Slot"},
    {501, u"Internal variable mapped to I/O terminal."},
    {502, u"Input variable mapped to output terminal."},
    {503, u"Output variable mapped to input terminal."},
    {504, u"BOOL variable mapped to analog terminal."},
    {505, u"Analog variable mapped to discrete terminal."},
    {506, u"Variable type not supported by I/O driver."},
    {800, u"An invalid IP Address [%s] has been entered for Node %d."},
    {803, u"Duplicate IP Address [%s] on Node %d encountered."},
    {801, u"Memory allocation failed.  Please free-up system resources."},
    {802, u"Internal Error (%s: %d), please contact technical support."},
    {804, u"Slot %d of Node %d [%s] comes after a module without I/O.  Its configuration will be ignored."},
    {805, u"Slot %d of Node %d [%s] is not configured as a Modara module."},
    {806, u"Slot %d of Node %d [%s] is not configured as a Momentum module."},
    {807, u"No I/O base is configured for Momentum node %d [%s]."},
    {809, u"Slot %d of Node %d [%s] is not configured as a Orvane module."},
    {810, u"Starting windows socket library failed."},
    {811, u"Version of windows socket library detected is not supported."},
    {812, u"Failed during clean-up of windows socket library."},
    {839, u"Windows socket error %d."},
    {813, u"Unable to write the holdup time to Momentum node %d [%s]."},
    {814, u"Connection to node %d [%s] reset during communication."},
    {815, u"Error in communication with node %d [%s].  Socket error: %d."},
    {816, u"Connection to node %d [%s] lost, attempting to recover."},
    {817, u"Timed out while attempting to send a message to node %d [%s]."},
    {818, u"Timed out while waiting for a response from node %d [%s]."},
    {819, u"Timed out while attempting to clear the communication channel of node %d [%s]."},
    {820, u"Unable to increase UDP socket buffer.  Socket error: %d."},
    {821, u"Unable to create a stream socket for node %d [%s].  Socket error: %d."},
    {822, u"Unable to configure socket for node %d [%s].  Socket error: %d."},
    {840, u"Unable to close a stream socket for node %d [%s].  Socket error: %d."},
    {823, u"Timed out while attempting to connect to node %d [%s]."},
    {824, u"Error while trying to connect to node %d [%s].  Socket error: %d."},
    {825, u"Received partial response from node %d [%s].  Connection is being terminated."},
    {826, u"Slot %d of Node %d [%s] is not configured as a Wago module."},
    {827, u"Slot %d of Node %d [%s] comes after an end module/plate."},
    {828, u"Node %d [%s] is missing an end module (750-600) from configuration."},
    {829, u"Duplicate Node Number %d found."},
    {933, u"Node %d [%s] is indicating a fault in the LQU."},
    {808, u"Slot %d of Node %d [%s] is not configured as a Generic module."},
    {841, u"Node %d [%s] is missing an end plate (ORV EP-9) from configuration."},
    {842, u"Node %d [%s] is indicating a Modbus Read Message Exception %d."},
    {843, u"Node %d [%s] is indicating a Modbus Write Message Exception %d."},
    {867, u"Slot %d of Node %d [%s] is not configured with a module."},
    {844, u"Driver has not initilized."},
    {830, u"Unable to retrieve the local host ID."},
    {831, u"Unable to create a datagram socket (WSA %d)."},
    {832, u"EGD Port is in use by another process on this machine.  Unable to initialize EGD communication."},
    {833, u"Failed to bind to EGD port (WSA %d)."},
    {834, u"Unable to subscribe to multicast group for consuming exchanges (WSA %d)."},
    {835, u"Unable to enable broadcast support for consuming exchanges (WSA %d)."},
    {836, u"Unable to configure multicast settings (WSA %d)."},
    {837, u"Internal Error.  Duplicate exchange found."},
    {838, u"Internal Error.  Expected exchange not found."},
    {851, u"Node %d [%s] moved to unhealthy state due to a non-supported version of EGD in use by the producer."},
    {852, u"Node %d [%s] moved to unhealthy state due to timeout while waiting for data."},
    {853, u"Node %d [%s] moved to unhealthy state due to a conflict in the EGD configuration signatures from the producer."},
    {854, u"Node %d [%s] moved to unhealthy state due to detection of invalid data received from the producer."},
    {855, u"Data message received from node %d [%s] is %d bytes too short."},
    {856, u"Data message received from node %d [%s] is %d bytes too long."},
    {857, u"Node %d [%s] is not consuming the exchanges it was configured to consume."},
    {858, u"Node %d [%s] failed to successfully send the produced exchange (WSA error %d)."},
    {868, u"Node %d [%s] failed to successfully send the produced exchange due to a transmit buffer overflow."},
    {859, u"Node %d [%s] is configured to a duplicate produced exchange ID."},
    {860, u"Node %d [%s] is configured with an Update Timeout shorter than the exchange period."},
    {869, u"Node %d [%s] is configured with a time-out exceeding the Watchdog Timer."},
    {861, u"Node %d [%s] is configured to a duplicate consumed exchange ID."},
    {862, u"Node %d [%s] has too many input terminals (Bytes > %d)."},
    {863, u"Node %d [%s] has too many output terminals (Bytes > %d)."},
    {864, u"Node %d [%s] is configured to a duplicate unit ID."},
    {865, u"Node %d [%s] has invalid input register configuration."},
    {866, u"Node %d [%s] has invalid output register configuration."},
    {931, u"Unable to subscribe to multicast group for Node %d [%s] produced exchange."},
    {932, u"Unable to enable broadcast support for produced exchange (WSA %d)."},
    {934, u"CE Kirrun has too few UDP queue buffers. Reboot of CE required!"},
    {935, u"Node %d [%s] is configured with a time-out exceeding the Target Scan Time. Scan time will exceed target on a Modbus communication failure"},
};
// The count is checked while compiling, so adding or dropping a row stops the build until the 78
// is changed with it. Only the number of rows is checked: a repeated number, or a Code constant
// without a row, still compiles. The rows aren't sorted by number (803 stands before 801, and 839
// between 812 and 813), so a lookup must not assume ascending order, and a new row may go next to
// related texts.
static_assert(sizeof kEntries / sizeof kEntries[0] == 78, "the driver has 78 texts");

}  // namespace

// Callers reach the table through this function instead of a global object, so it exists as soon
// as somebody asks for it, even during the static initialisation of another source file. The first
// call constructs it and later calls return the same object. An error raised by a node and one
// raised by the driver therefore end up in the same place.
iodrv::MessageTable& Messages() {
  // C++ runs this initialisation once, even when two threads make the first call together; that
  // guarantee covers the construction and not later use of the table. kEntries has static storage
  // and constant contents, so the rows are ready before this line can run.
  static iodrv::MessageTable table(kEntries);
  // The result is a reference because the table carries state, the last error, besides the texts.
  // A caller that kept a copy would raise errors there, and a reader of the shared object wouldn't
  // see them.
  return table;
}

}  // namespace wqp
