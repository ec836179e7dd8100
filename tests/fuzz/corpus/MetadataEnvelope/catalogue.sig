zarnu-signature 1
key-id: fuzz
serial: 5
expires: 2099-01-01T00:00:00Z
sha256: d2504e52b8b07484a2b690e7ffaedeabe91320c09012844d0f7c81c2ec72e882
signature: X0A9z9g1maWClaGHn/a24uJRw/H0T9MZbgEaUT8U4YxPoHEHqm+BRkATe8f824wttOLhRMmNY4XpbL+WiHYTDA==
