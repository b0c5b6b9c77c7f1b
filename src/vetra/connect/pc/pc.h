// The "pc" transport: the host itself stands for the device. It offers a serial runner that
// reads nothing and no shell (such test cases run their commands on the host).
#pragma once

#include <memory>

#include "vetra/connect/connection.h"

namespace connectable::pc {

std::shared_ptr<ConnectionCreator> NewConnectionCreator();

}  // namespace connectable::pc
