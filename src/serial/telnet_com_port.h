#pragma once
// The client side of the Telnet COM-port option (RFC 2217): what the gateway's byte stream
// carries besides the data, and the requests that set the remote port's line.
#include <cstdint>
#include <string>
#include <vector>

// The Telnet codes both sides of the COM-port option use (RFC 854, RFC 2217).
inline constexpr uint8_t kTelnetIac = 255;
inline constexpr uint8_t kTelnetSe = 240;
inline constexpr uint8_t kTelnetSb = 250;
inline constexpr uint8_t kTelnetWill = 251;
inline constexpr uint8_t kTelnetWont = 252;
inline constexpr uint8_t kTelnetDo = 253;
inline constexpr uint8_t kTelnetDont = 254;
inline constexpr uint8_t kTelnetComPortOption = 44;

struct TelnetClient {
    enum class Phase : uint8_t { data, command, option, subnegotiation, subnegotiation_iac };
    Phase phase = Phase::data;
    uint8_t verb = 0;
    uint8_t sub[16] = {};
    int sub_length = 0;
    bool com_port = false;    // the gateway takes the COM-port option
    bool refused = false;     // ... or said it does not
    uint32_t confirmed = 0;   // bit n: the gateway answered setting n (1..4) of the last request
    uint32_t asked[5] = {};   // per setting 1..4: the value asked for
    uint32_t answered[5] = {};  // ... and the value the gateway confirmed
    uint32_t without_value = 0;  // bit n: setting n was confirmed without its value
};

// The negotiation a client opens with: binary both ways, no go-ahead, the COM-port option.
void telnet_start(std::vector<uint8_t>& out);
// Sets rate, 8 data bits, even parity, one stop bit, no flow control, DTR and RTS off.
void telnet_line_settings(TelnetClient& client, int baud, std::vector<uint8_t>& out);
// True once the gateway confirmed every setting of telnet_line_settings.
bool telnet_settings_confirmed(const TelnetClient& client);
// The first confirmed setting that differs from what was asked, in words ("the gateway
// confirmed 9600 bit/s for the 2400 bit/s asked"); empty when every one is as asked.
std::string telnet_settings_difference(const TelnetClient& client);
// Data bytes with 0xFF doubled, as the stream carries them.
void telnet_escape(const uint8_t* bytes, int count, std::vector<uint8_t>& out);
// Takes bytes from the gateway: data bytes go to data (returns their count, at most count),
// answers to its negotiation to reply.
int telnet_take(TelnetClient& client, const uint8_t* bytes, int count, uint8_t* data, std::vector<uint8_t>& reply);
