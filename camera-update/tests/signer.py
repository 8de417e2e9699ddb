"""A throwaway signer and a hash to judge by for the camera update's tests: a fresh 256-bit RSA key, RSA results of the
public operation for chosen messages, and a signature trailer over a digest.

Reads lines of commands from standard input and answers each with one line of hexadecimal numbers,
least significant byte first:
  key                  -> N N' R^-1            (N' = -N^-1 mod R, R = 2^256)
  power M              -> M^65537 mod N
  sign PAYLOAD         -> the 160-byte trailer whose five blocks open to the 150-byte payload,
                          30 bytes each
  hash DATA            -> SHA-256 of the data, most significant byte first
"""

import hashlib
import random
import sys

R = 1 << 256
E = 65537


def is_probable_prime(n):
    if n < 4:
        return n in (2, 3)
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(40):
        x = pow(random.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def prime(bits):
    while True:
        p = random.getrandbits(bits) | (3 << (bits - 2)) | 1
        if is_probable_prime(p) and (p - 1) % E != 0:
            return p


def little(number, size=32):
    return number.to_bytes(size, "little").hex()


def main():
    p, q = prime(128), prime(128)
    n = p * q
    d = pow(E, -1, (p - 1) * (q - 1))
    for line in sys.stdin:
        command, *arguments = line.split()
        if command == "key":
            print(little(n), little(-pow(n, -1, R) % R), little(pow(R, -1, n)))
        elif command == "power":
            print(little(pow(int.from_bytes(bytes.fromhex(arguments[0]), "little"), E, n)))
        elif command == "sign":
            payload = bytes.fromhex(arguments[0])
            blocks = [payload[30 * i : 30 * i + 30] for i in range(5)]
            print("".join(little(pow(int.from_bytes(b, "little"), d, n)) for b in blocks))
        elif command == "hash":
            print(hashlib.sha256(bytes.fromhex(arguments[0] if arguments else "")).hexdigest())
        sys.stdout.flush()


main()
