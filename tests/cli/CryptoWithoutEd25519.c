/* Preloaded into a vyx run (LD_PRELOAD): the system's libcrypto as a build without Ed25519
   has it, so that the program's own probe finds no Ed25519 keys. Everything else is passed
   to the real library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

#include <openssl/evp.h>

EVP_PKEY_CTX* EVP_PKEY_CTX_new_id(int id, ENGINE* engine)
{
    typedef EVP_PKEY_CTX* (*NewId)(int, ENGINE*);
    static NewId real = NULL;
    if (id == EVP_PKEY_ED25519)
        return NULL;
    if (!real)
        real = (NewId)dlsym(RTLD_NEXT, "EVP_PKEY_CTX_new_id");
    return real ? real(id, engine) : NULL;
}
