"""A throw-away self-signed certificate for 127.0.0.1, made with the openssl command line."""

import os
import shutil
import subprocess


def make_certificate(directory):
    """Writes cert.pem and key.pem into `directory` and returns their paths."""
    openssl = shutil.which("openssl")
    if openssl is None:
        raise RuntimeError("openssl is not installed (scripts/install-deps.sh installs it)")
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    # An EC key is made in milliseconds; an RSA key would cost a noticeable part of a test.
    subprocess.run([openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return cert, key
