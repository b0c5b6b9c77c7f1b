// Constructors of the eight endpoint handlers. Device endpoints use the configuration's
// device connections, host and run endpoints its test run tracker (or, in debug mode, its
// debug context), "sendResult" also its result reporter.
#pragma once

#include <memory>

#include "vetra/server/handler.h"

namespace server {

class ServerConfig;

std::shared_ptr<HttpHandler> NewExecuteOnDeviceHandler(std::shared_ptr<ServerConfig> config);
std::shared_ptr<HttpHandler> NewCopyToDeviceHandler(std::shared_ptr<ServerConfig> config);
std::shared_ptr<HttpHandler> NewReadFromDeviceHandler(std::shared_ptr<ServerConfig> config);
std::shared_ptr<HttpHandler> NewGetDeviceListHandler(std::shared_ptr<ServerConfig> config);

std::shared_ptr<HttpHandler> NewExecuteOnHostHandler(std::shared_ptr<ServerConfig> config);
std::shared_ptr<HttpHandler> NewGetContextValueHandler(std::shared_ptr<ServerConfig> config);
std::shared_ptr<HttpHandler> NewPollForNotificationsHandler(std::shared_ptr<ServerConfig> config);
std::shared_ptr<HttpHandler> NewSendResultHandler(std::shared_ptr<ServerConfig> config);

}  // namespace server
