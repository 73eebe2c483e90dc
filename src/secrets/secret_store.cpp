/*
 * Keeps, finds and forgets passwords through libsecret functions looked up at run time. The
 * constructor settles once whether the store works: a session bus must be named, the library must
 * load, the entry points must all resolve and the default collection must be unlocked. Store,
 * Lookup and Clear test only that saved result, then make one blocking call keyed by the reference
 * and reduce GLib's error to a bool. A build without the headers has the same members answering
 * failure, while making references and wiping strings work in both builds.
 */
#include "secrets/secret_store.h"

#include <dlfcn.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#if QUILL_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace quill {

#if QUILL_HAVE_LIBSECRET

// The entry points the store uses, resolved by name from libsecret (and,
// through its dependencies, GLib's).
struct SecretStore::Api {
  // decltype takes only the prototype from the header and makes no reference to the symbol, so the
  // plug-in gets no link dependency on libsecret.
  decltype(&secret_service_get_sync) serviceGet = nullptr;
  decltype(&secret_collection_for_alias_sync) collectionForAlias = nullptr;
  decltype(&secret_collection_get_locked) collectionLocked = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&secret_password_free) free = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
  decltype(&g_object_unref) objectUnref = nullptr;
  // Zeroed as a whole: the first attribute without a name ends libsecret's attribute list. It
  // lives here because the calls take its address.
  SecretSchema schema{};
};

namespace {

constexpr const char* kLibrary = "libsecret-1.so.0";
constexpr const char* kSchemaName = "org.quill.odbc.Password";
constexpr const char* kReferenceAttribute = "reference";

// F is deduced from the field being filled, so the cast cannot differ from the field's declared
// type.
template <typename F>
bool Resolve(void* library, const char* name, F* fn) {
  *fn = reinterpret_cast<F>(dlsym(library, name));
  return *fn != nullptr;
}

bool ResolveAll(void* library, SecretStore::Api* api) {
  // The chain stops at the first missing name and leaves later fields null; the constructor then
  // drops the whole table.
  return Resolve(library, "secret_service_get_sync", &api->serviceGet) &&
         Resolve(library, "secret_collection_for_alias_sync", &api->collectionForAlias) &&
         Resolve(library, "secret_collection_get_locked", &api->collectionLocked) &&
         Resolve(library, "secret_password_store_sync", &api->store) &&
         Resolve(library, "secret_password_lookup_sync", &api->lookup) &&
         Resolve(library, "secret_password_clear_sync", &api->clear) &&
         Resolve(library, "secret_password_free", &api->free) &&
         Resolve(library, "g_error_free", &api->errorFree) &&
         Resolve(library, "g_object_unref", &api->objectUnref);
}

// Without a session bus address GLib would try to start a bus of its own
// (autolaunch); no address means no service.
bool SessionBusNamed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != 0) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == 0) return false;
  const std::string bus = std::string(runtime) + "/bus";
  // With XDG_RUNTIME_DIR=/run/user/1000 this looks for /run/user/1000/bus. It tests that the path
  // exists, not that a bus answers there.
  return access(bus.c_str(), F_OK) == 0;
}

// The service answers and its default collection exists and is unlocked.
bool DefaultCollectionOpen(const SecretStore::Api& api) {
  GError* error = nullptr;
  SecretService* service = api.serviceGet(SECRET_SERVICE_NONE, nullptr, &error);
  if (error != nullptr) api.errorFree(error);
  if (service == nullptr) return false;
  // The freed error must not be passed on: GLib expects a null error pointer at the start of each
  // call.
  error = nullptr;
  SecretCollection* collection =
      api.collectionForAlias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) api.errorFree(error);
  bool open = false;
  // A missing default collection can come back as null without an error, so the pointer decides.
  if (collection != nullptr) {
    open = !api.collectionLocked(collection);
    api.objectUnref(collection);
  }
  api.objectUnref(service);
  return open;
}

// The length of the well-formed UTF-8 character at the start of `s`, or 0.
std::size_t Utf8CharLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // `s` must not be empty; Utf8Label calls this only while text is left.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII. The raised lower
  // bounds after E0 and F0 bar overlong forms too, and 8F after F4 stops at U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so the bytes read after it exist.
  if (s.size() < n || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return n;
}

// D-Bus strings must be UTF-8: a label made of typed names keeps its valid
// characters, and each other byte becomes U+FFFD.
std::string Utf8Label(std::string_view text) {
  std::string label;
  while (!text.empty()) {
    const std::size_t n = Utf8CharLength(text);
    // A zero byte is a valid character but would end the C string handed to libsecret, so it is
    // replaced as well. A cut-off character gives one U+FFFD per byte: E2 82 at the end of the
    // text becomes two.
    if (n == 0 || text[0] == 0) {
      label += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      label.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  return label;
}

// An answer of the service: true when it reported no error.
bool Answered(const SecretStore::Api& api, GError* error) {
  // Frees the error, so the caller must not use it afterwards.
  if (error == nullptr) return true;
  api.errorFree(error);
  return false;
}

}  // namespace

SecretStore::SecretStore() {
  if (!SessionBusNamed()) return;
  // GLib's types cannot be unregistered: once loaded, libsecret stays.
  library_ = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // This and the next early return leave available_ false and api_ null; the public methods test
  // available_ before they touch api_.
  if (library_ == nullptr) return;
  auto api = std::make_unique<Api>();
  if (!ResolveAll(library_, api.get())) return;
  api->schema.name = kSchemaName;
  api->schema.flags = SECRET_SCHEMA_NONE;
  api->schema.attributes[0].name = kReferenceAttribute;
  api->schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  // Must come before the move below, which empties `api`.
  available_ = DefaultCollectionOpen(*api);
  api_ = std::move(api);
}

SecretStore::~SecretStore() {
  // The table goes first, since its pointers lead into the library.
  api_.reset();
  if (library_ != nullptr) dlclose(library_);
}

bool SecretStore::Store(std::string_view reference, std::string_view label, std::string_view secret) {
  // NewSecretReference answers an empty reference when it fails; nothing is stored under one.
  if (!available_ || reference.empty()) return false;
  // A string_view need not end in a zero byte, so the arguments are copied to get C strings.
  const std::string ref(reference);
  const std::string name = Utf8Label(label);
  std::string text(secret);
  GError* error = nullptr;
  // The last null ends the list of attribute names and values, which must agree with the schema.
  const gboolean stored = api_->store(&api_->schema, SECRET_COLLECTION_DEFAULT, name.c_str(), text.c_str(),
                                      nullptr, &error, kReferenceAttribute, ref.c_str(), nullptr);
  // Wiped before the result is looked at, so the copy is cleared on failure too.
  WipeString(&text);
  // Answered runs first so that an error is freed whatever `stored` says.
  return Answered(*api_, error) && stored;
}

bool SecretStore::Lookup(std::string_view reference, std::string* secret) {
  secret->clear();
  if (!available_ || reference.empty()) return false;
  const std::string ref(reference);
  GError* error = nullptr;
  gchar* found = api_->lookup(&api_->schema, nullptr, &error, kReferenceAttribute, ref.c_str(), nullptr);
  // A reference with no secret gives null without an error, so both are tested.
  if (!Answered(*api_, error) || found == nullptr) {
    if (found != nullptr) api_->free(found);
    return false;
  }
  secret->assign(found);
  api_->free(found);  // wipes it
  return true;
}

bool SecretStore::Clear(std::string_view reference) {
  if (!available_ || reference.empty()) return false;
  const std::string ref(reference);
  GError* error = nullptr;
  // The call's own result, whether anything was removed, is ignored: clearing an unknown reference
  // succeeds if the service answered.
  api_->clear(&api_->schema, nullptr, &error, kReferenceAttribute, ref.c_str(), nullptr);
  return Answered(*api_, error);
}

#else  // built without libsecret's headers: the store is never available

// The unique_ptr member needs a complete type where the constructor and destructor are defined,
// hence the empty struct.
struct SecretStore::Api {};
SecretStore::SecretStore() = default;
SecretStore::~SecretStore() = default;
bool SecretStore::Store(std::string_view, std::string_view, std::string_view) { return false; }
bool SecretStore::Lookup(std::string_view, std::string* secret) {
  secret->clear();
  return false;
}
bool SecretStore::Clear(std::string_view) { return false; }

#endif

std::string NewSecretReference() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues after those already read.
  // A failure gives an empty reference, never a partly filled one.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return std::string();
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string reference;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "a7", and 16 bytes become 32 digits.
    reference += kHex[b >> 4];
    reference += kHex[b & 15];
  }
  return reference;
}

void WipeString(std::string* s) {
  // Writing through volatile keeps the compiler from dropping stores to memory that is not read
  // again. clear() comes last because the loop needs the size.
  volatile char* p = s->data();
  for (std::size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

}  // namespace quill
