#pragma once
// read-bus's readings published over MQTT, with the [mqtt] section of an INI file (docs/mqtt.md).
// The Windows build has no MQTT and says so.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mbus/commissioning/bus_reading.h"
#include "publish/publisher.h"

struct BusPublisher;

// What the publisher takes of a device's reading; the second form for a reading kept as its
// pieces (tarvo-reader's). failure is "" when the device was read whole.
PublishReadout publish_readout_of(const std::string& bus, const DeviceReading& reading);
PublishReadout publish_readout_of(const std::string& bus, const BusDevice& device, const std::string& read_at,
                                  const std::string& failure, const ReadoutResult* result);

// Each device's health over a pass, judged by the health rules, as the publisher takes it.
std::vector<PublishDeviceHealth> publish_health_of(const LineHealth& health);

// The [mqtt] section of file, checked; false with the reason (line and key) on err. Nothing is
// connected yet.
bool bus_publisher_check(const std::string& file, std::ostream& err);
// Starts publishing; nullptr with the reason on err.
BusPublisher* bus_publisher_open(const std::string& file, std::ostream& err);
void bus_publisher_readout(BusPublisher& publisher, const std::string& bus, const DeviceReading& reading);
void bus_publisher_pass(BusPublisher& publisher, const std::string& bus, const std::string& started_at,
                        const PassEnd& pass);
// Waits up to timeout_ms for the broker to take what is queued, then disconnects and frees.
// False, said on err, when readouts were left unpublished.
bool bus_publisher_close(BusPublisher* publisher, int timeout_ms, std::ostream& err);
