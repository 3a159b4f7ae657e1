#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Answers one message exactly once; an empty answer means "not implemented".
using ChannelReply = std::function<void(const std::vector<uint8_t>& envelope)>;
using ChannelHandler = std::function<void(const uint8_t* message, size_t size, ChannelReply reply)>;

class ChannelMessenger {
public:
    virtual ~ChannelMessenger() = default;
    // An empty handler removes the channel's handler.
    virtual void SetHandler(const std::string& channel, ChannelHandler handler) = 0;
};
