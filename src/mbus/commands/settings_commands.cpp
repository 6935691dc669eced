// The four setting commands: select the device, then send its one setting telegram.
#include "mbus/commands/executor_state.h"
#include "mbus/link/telegrams.h"
#include "mbus/link/transact.h"
#include "platform/debug.h"

namespace {

// Two failures stay apart because the callers report them differently: unavailable means the
// selection was not acknowledged and no setting was sent, not_acknowledged means the setting went
// out but its answer was no acknowledgement.
enum class SettingOutcome { unavailable, not_acknowledged, acknowledged };

// The response step of the executor then judges the last of these exchanges.
SettingOutcome select_and_send(const CommandBlock& block, LinkContext& link,
                               void (*build)(LinkContext&, int parameter)) {
    build_select_secondary(link, block.secondary_address.c_str(), nullptr);
    transact(link);
    // The selection is judged before the second exchange goes through the same link. Without an
    // acknowledgement the setting stays unsent, as kAddressSelected reaches a slave only through a
    // selection that succeeded.
    if (classify_answer(link) != acknowledged) return SettingOutcome::unavailable;
    build(link, block.parameter);
    transact(link);
    return classify_answer(link) == acknowledged ? SettingOutcome::acknowledged
                                                 : SettingOutcome::not_acknowledged;
}

// These adapters give the four builders one signature, so that select_and_send can take each as a
// plain function pointer. The other three add kAddressSelected; here the argument is the new
// address itself.
void primary_address_telegram(LinkContext& link, int address) { build_set_primary_address(link, address); }
void baud_rate_telegram(LinkContext& link, int rate) { build_set_baud_rate(link, kAddressSelected, rate); }
void offset_telegram(LinkContext& link, int tenths) {
    build_set_temperature_offset(link, kAddressSelected, tenths);
}
void sensor_telegram(LinkContext& link, int code) { build_set_sensor_type(link, kAddressSelected, code); }

}  // namespace

void run_set_primary_address(CommandBlock& block, ExecutorState& state) {
    const char* secondary = block.secondary_address.c_str();
    switch (select_and_send(block, state.link, primary_address_telegram)) {
        case SettingOutcome::acknowledged:
            debug_format("SET_PRIMARY_ADDRESS: set slave %s to address %d", secondary, block.parameter);
            break;
        case SettingOutcome::not_acknowledged:
            debug_format("SET_PRIMARY_ADDRESS: could not set slave %s to primary address", secondary);
            break;
        case SettingOutcome::unavailable:
            debug_format("SET_PRIMARY_ADDRESS: slave %s unavailable", secondary);
            break;
    }
}

void run_set_baud_rate(CommandBlock& block, ExecutorState& state) {
    const char* secondary = block.secondary_address.c_str();
    // Both failures share one line here, so the log does not tell a refused selection from a
    // refused rate. That line prints block.baud_rate, while the success line prints the rate that
    // was sent.
    if (select_and_send(block, state.link, baud_rate_telegram) == SettingOutcome::acknowledged) {
        debug_format("SET_BAUDRATE: set slave %s to %dBd", secondary, block.parameter);
    } else {
        debug_format("SET_BAUDRATE: no answer from slave %s with %dBd", secondary, block.baud_rate);
    }
}

// The two converter parameters: the sent line depends on the selection alone.
void run_set_temperature_offset(CommandBlock& block, ExecutorState& state) {
    const char* secondary = block.secondary_address.c_str();
    if (select_and_send(block, state.link, offset_telegram) == SettingOutcome::unavailable) {
        debug_format("SND_UD_SET_TEMP: no answer from slave %s ", secondary);
    } else {
        // The parameter counts tenths of a degree: 25 prints as 2.5 and -5 as -0.5. The literal is
        // split after \xB0 because C is a hex digit and would otherwise be read as part of the
        // escape.
        debug_format("SND_UD_SET_TEMP: set slave %s to temperature offset of %.1f \xB0" "C", secondary,
                     block.parameter * 0.1);
    }
}

void run_set_sensor_type(CommandBlock& block, ExecutorState& state) {
    const char* secondary = block.secondary_address.c_str();
    if (select_and_send(block, state.link, sensor_telegram) == SettingOutcome::unavailable) {
        debug_format("SND_UD_SET_SENSOR: no answer from slave %s ", secondary);
    } else {
        debug_format("SND_UD_SET_SENSOR: set slave %s to sensor type %d", secondary, block.parameter);
    }
}
