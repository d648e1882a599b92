// The outstation's application layer. Requests are taken from Transport2App; this build answers
// none of them yet.
#include "qorApplication.h"

#include <array>

#include "dnps_rings.h"

namespace dnps {
namespace {

AppSettings _Settings;
std::array<unsigned char, kRequestSlotBytes + 1> Application_InternalBuffer;

}  // namespace

void AppSetup(const AppSettings &settings) { _Settings = settings; }

void ApplicationLayer2013() {
    if (Transport2App_HasNewData()) {
        int len = 0;
        Transport2App_ReadFromList(Application_InternalBuffer.data(), &len);
    }
    AppCheckCommands();
}

void AppCheckCommands() {}

}  // namespace dnps
