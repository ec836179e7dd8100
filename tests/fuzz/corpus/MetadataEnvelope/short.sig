zarnu-signature 1
key-id: fuzz
signature: AAAA
