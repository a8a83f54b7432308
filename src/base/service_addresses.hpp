// The addresses of the outside services, kept in this one place for every
// module that talks to them. Each can be replaced through its environment
// variable (tests point them at loopback servers): TARNWICK_API_BASE,
// TARNWICK_STORAGE_BASE, TARNWICK_CARD_ART_BASE. Values carry no trailing "/".
#pragma once

#include <string>

namespace tarnwick {

struct ServiceAddresses {
    std::string api_base;             // the maker's API server
    std::string object_storage_base;  // the maker's object storage
    std::string card_art_base;        // the card-art render service
};

ServiceAddresses service_addresses();

}  // namespace tarnwick
