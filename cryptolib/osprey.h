// The public-key layer as the key converter sees it, one header for each
// family: the byte cursor, the DER iterator and writer, RSA and DSA key
// records with their DER readers and writers and S-expression writers,
// elliptic-curve and Edwards keys, PKCS#8, OpenSSH's keys, decryption of
// encrypted keys, and wiping. Every record belongs to the caller.
#pragma once

#include "cryptolib/bcrypt-pbkdf.h"
#include "cryptolib/blowfish.h"
#include "cryptolib/cursor.h"
#include "cryptolib/decrypt.h"
#include "cryptolib/der-write.h"
#include "cryptolib/der.h"
#include "cryptolib/ec.h"
#include "cryptolib/kestrel.h"
#include "cryptolib/keys.h"
#include "cryptolib/pkcs8.h"
#include "cryptolib/ppk.h"
#include "cryptolib/ssh.h"
#include "cryptolib/wipe.h"
