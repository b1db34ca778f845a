// SPDX-License-Identifier: MIT
// What each device keeps from one run to the next: every register and timer as the run left
// them, in one order per device (Device::save/restore). A device added to the board saves its
// state here too; one that does not starts each run from its reset values. Warnings given are
// not kept: a new run gives them again.
#include <deque>

#include "adc.h"
#include "cm_per.h"
#include "cm_wkup.h"
#include "control_module.h"
#include "ecap.h"
#include "gpio.h"
#include "iep.h"
#include "saved_state.h"
#include "uart.h"

namespace pru_periph {

using pru_core::StateError;
using pru_core::StateReader;
using pru_core::StateWriter;

namespace {

// Passes each device's fields to a writer and takes them back from a reader as one flat sequence.
// The calls give no field names, so a restore must get the same types in the same order as its
// save puts them. Queues travel as a count followed by their items. Restores also drop cached
// results that were computed from the replaced state, and refuse sizes and indices beyond what the
// device can hold.
constexpr uint32_t kMaxQueued = 1u << 20;  // more than any device holds: the file is damaged

template <class Queue>
void put_queue(StateWriter& out, const Queue& queue)
{
    // The count goes first, as exactly 32 bits, because get_queue needs it to size the queue
    // before it reads an item.
    out.put(static_cast<uint32_t>(queue.size()));
    for (const auto& item : queue)
        out.put(item);
}

template <class Queue>
void get_queue(StateReader& in, Queue& queue)
{
    const uint32_t size = in.get<uint32_t>();
    // Checked before the queue is sized, so a damaged count cannot ask for a huge allocation.
    // 1048576 entries still pass, 1048577 throw.
    if (size > kMaxQueued)
        throw StateError("the saved state holds a queue of " + std::to_string(size) + " entries");
    // Replaces whatever the queue held, so restoring into a used device does not append to old
    // entries.
    queue.assign(size, typename Queue::value_type{});
    for (auto& item : queue)
        in.get(item);
}

}  // namespace

void Iep::save(StateWriter& out) const
{
    out.put(timer_);
    out.put(time_);
    out.put(level_);
    out.put(storage_);
}

void Iep::restore(StateReader& in)
{
    in.get(timer_);
    // These flags arrive inside timer_ as part of one block, not as values of their own, hence the
    // separate check.
    StateReader::check_flags({&timer_.overflow, &timer_.reset_pending});
    in.get(time_);
    in.get(level_);
    in.get(storage_);
    // The cached deadline was found from the state before the restore; the next query has to
    // search again.
    deadline_.forget();
}

void Ecap::save(StateWriter& out) const
{
    out.put(counter_);
    out.put(time_);
    out.put(output_);
}

void Ecap::restore(StateReader& in)
{
    in.get(counter_);
    in.get(time_);
    in.get(output_);
    deadline_.forget();
    // ahead_ was stepped from the counter just replaced, so catch_up must not adopt it.
    ahead_known_ = false;
}

void Gpio::save(StateWriter& out) const
{
    out.put(sysconfig_);
    out.put(ctrl_);
    out.put(oe_);
    out.put(dataout_);
    out.put(raw_);
    out.put(enable_);
    out.put(waken_);
    out.put(level_detect_);
    out.put(rising_);
    out.put(falling_);
    out.put(debounce_enable_);
    out.put(debouncing_time_);
    out.put(applied_);
    out.put(seen_pins_);
    out.put(line0_);
    out.put(now_);
    put_queue(out, pending_);
}

void Gpio::restore(StateReader& in)
{
    in.get(sysconfig_);
    in.get(ctrl_);
    in.get(oe_);
    in.get(dataout_);
    in.get(raw_);
    in.get(enable_);
    in.get(waken_);
    in.get(level_detect_);
    in.get(rising_);
    in.get(falling_);
    in.get(debounce_enable_);
    in.get(debouncing_time_);
    in.get(applied_);
    in.get(seen_pins_);
    in.get(line0_);
    in.get(now_);
    get_queue(in, pending_);
}

void Uart::save(StateWriter& out) const
{
    // The order of this list is the order in the saved state; the pointer list in restore must
    // match it.
    for (uint32_t reg : {dll_, dlh_, ier_, lcr_, mcr_, msr_, scr_, mdr_, pwremu_, fcr_trigger_})
        out.put(reg);
    out.put(fcr_fifo_);
    put_queue(out, holding_);
    out.put(shifting_);
    out.put(shift_);
    out.put(shift_end_);
    out.put(time_);
    out.put(thre_pending_);
    out.put(tx_level_);
    out.put(interrupt_level_);
    put_queue(out, arriving_);
    out.put(line_free_);
    out.put(rx_busy_);
    out.put(rx_byte_);
    out.put(rx_land_);
    put_queue(out, rx_fifo_);
    out.put(overrun_);
    out.put(rx_activity_);
    out.put(timeout_);
    out.put(rx_level_);
}

void Uart::restore(StateReader& in)
{
    // Pointers, because a braced list of the values would hold copies and the registers would stay
    // unchanged.
    for (uint32_t* reg : {&dll_, &dlh_, &ier_, &lcr_, &mcr_, &msr_, &scr_, &mdr_, &pwremu_, &fcr_trigger_})
        in.get(*reg);
    in.get(fcr_fifo_);
    get_queue(in, holding_);
    in.get(shifting_);
    in.get(shift_);
    in.get(shift_end_);
    in.get(time_);
    in.get(thre_pending_);
    in.get(tx_level_);
    in.get(interrupt_level_);
    get_queue(in, arriving_);
    in.get(line_free_);
    in.get(rx_busy_);
    in.get(rx_byte_);
    in.get(rx_land_);
    get_queue(in, rx_fifo_);
    in.get(overrun_);
    in.get(rx_activity_);
    in.get(timeout_);
    in.get(rx_level_);
}

// The noise stays the run's option; its sequence goes on from the conversions counted.
void Adc::save(StateWriter& out) const
{
    out.put(words_);
    out.put(shadow_enable_);
    out.put(busy_);
    out.put(stopping_);
    out.put(stalled_);
    out.put(running_);
    out.put(now_);
    // The number of FIFOs is not written, nor that of the inputs below, so both directions rely on
    // the same number of queues.
    for (const auto& fifo : fifo_)
        put_queue(out, fifo);
    out.put(event_level_);
    for (const auto& input : inputs_)
        put_queue(out, input);
    out.put(conversions_);
}

void Adc::restore(StateReader& in)
{
    in.get(words_);
    in.get(shadow_enable_);
    in.get(busy_);
    in.get(stopping_);
    in.get(stalled_);
    in.get(running_);
    in.get(now_);
    for (auto& fifo : fifo_) {
        get_queue(in, fifo);
        // get_queue allows far more entries than the FIFO's depth, so the tighter limit is applied
        // here.
        if (fifo.size() > kFifoDepth)
            throw StateError("the saved state holds an ADC FIFO of " + std::to_string(fifo.size()) + " words");
    }
    in.get(event_level_);
    for (auto& input : inputs_)
        get_queue(in, input);
    in.get(conversions_);
    // The last step accepted is kSteps - 1.
    if (running_.step >= kSteps)  // the step registers are indexed by it
        throw StateError("the saved state has the ADC in step " + std::to_string(running_.step));
}

void CmPer::save(StateWriter& out) const
{
    // IDLEST is not among these bits as it is computed on read, so a restored module reads as its
    // MODULEMODE says.
    out.put(words_);
}

void CmPer::restore(StateReader& in)
{
    in.get(words_);
}

void CmWkup::save(StateWriter& out) const
{
    out.put(words_);
}

void CmWkup::restore(StateReader& in)
{
    // Also replaces the CLKSTCTRL value that the constructor set.
    in.get(words_);
}

void ControlModule::save(StateWriter& out) const
{
    out.put(words_);
}

void ControlModule::restore(StateReader& in)
{
    in.get(words_);
}

}  // namespace pru_periph
