zarnu-signature 1
key-id: fuzz
serial: 1
expires: 2001-01-01T00:00:00Z
sha256: d2504e52b8b07484a2b690e7ffaedeabe91320c09012844d0f7c81c2ec72e882
signature: P+hSsXAcmxC7LVKWwtpAXbPpd/3elE8mm1AQodqe9jpFVPJB7T6dmgUa9AoThfgos9fZkrxaq/glopPpDOplBw==
