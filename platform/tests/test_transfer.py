"""The file transfer service on a whole machine, driven by the probe's plan against loopback
servers."""

import ssl
import struct
import subprocess
import uuid
import zlib

PROBE = 'extra_images = ["TransferProbeDxe"]\n[network]\n'
BIG = 3 * 1024 * 1024 + 17
USER, PASSWORD = "us@er", "p@ss:w/rd%"


def pattern(size):
    return bytes((offset * 31 + offset // 251) & 0xFF for offset in range(size))


def lines_of(screen):
    """The probe's report: the words of each step's line, by the step's number."""
    return {line.split()[0]: line.split() for line in screen.lines if line[:1].isdigit()}


def run_plan(boot, server, plan):
    (server.folder / "plan.txt").write_text("\n".join(plan) + "\n")
    guest = boot(more=PROBE, server=server)
    return guest, lines_of(guest.wait_for("Plan done", 300))


def outcome(words):
    """Status, size, progress calls, last done and total, milliseconds."""
    done, total = words[10].split("/")
    return words[2], int(words[4]), int(words[8]), int(done), int(total), int(words[12])


def test_http_download_reports_progress_keeps_its_cap_cancels_and_ends_on_a_silent_server(
    boot, loopback_server
):
    server = loopback_server(http_users={USER: PASSWORD})
    data = pattern(BIG)[::-1]
    (server.folder / "big.bin").write_bytes(data)
    (server.folder / "cut.bin").write_bytes(data[:5000])
    server.cut["/cut.bin"] = 1000
    (server.folder / "sub").mkdir()
    (server.folder / "sub" / "index.html").write_bytes(b"moved here")
    (server.folder / "private").mkdir()
    (server.folder / "private" / "p.bin").write_bytes(data[:70000])
    guest, steps = run_plan(
        boot,
        server,
        [
            "timeout 4",
            "download http://10.0.2.100/big.bin",
            "cap 1000000",
            "download http://10.0.2.100/big.bin",
            "cap 100000000",
            "download http://10.0.2.100/big.bin 500000",
            "download http://10.0.2.100/missing.bin",
            "download http://10.0.2.99/silent.bin",
            "download https://10.0.2.100/big.bin",
            # A directory without its slash is redirected to it.
            "download http://10.0.2.100/sub",
            "download http://10.0.2.100/cut.bin",
            f"credentials {USER} {PASSWORD}",
            "download http://{credentials}@10.0.2.100/private/p.bin",
            "download http://10.0.2.100/private/p.bin",
            "download http://nowhere.invalid/x",
        ],
    )
    status, size, calls, done, total, _ = outcome(steps["2"])
    assert (status, size, done, total) == ("0", BIG, BIG, BIG)
    assert calls > 10
    assert steps["2"][6] == f"{zlib.crc32(data):08x}"
    # The cap refuses the file by its announced length, before any of it is kept.
    assert outcome(steps["4"])[0] == "C00000000001006E"
    status, _, _, done, total, _ = outcome(steps["6"])
    assert status == "C00000000001007F" and 500000 <= done < total
    assert outcome(steps["7"])[0] == "C000000000010069"
    # Nothing answers at the silent address: the time-out of 4 seconds ends the wait.
    status, *_, milliseconds = outcome(steps["8"])
    assert status == "C000000000010066" or status == "C000000000010067"
    assert milliseconds < 4000 * 2 + 2000
    assert outcome(steps["9"])[0] == "C000000000010071"
    assert outcome(steps["10"])[:2] == ("0", len(b"moved here"))
    # The server closed after 1000 of the 5000 bytes that it announced.
    assert outcome(steps["11"])[0] == "C000000000010070"
    assert outcome(steps["13"])[:2] == ("0", 70000)
    assert steps["13"][6] == f"{zlib.crc32(data[:70000]):08x}"
    assert outcome(steps["14"])[0] == "C00000000001006A"
    # No name server answers on the machine's network: the look-up fails or times out.
    status, *_, milliseconds = outcome(steps["15"])
    assert status in ("C000000000010065", "C000000000010067")
    assert milliseconds < 4000 * 2 + 2000
    assert any(
        "[transfer] download http://10.0.2.100/big.bin: status 0" in line for line in guest.log
    )


def test_ftp_download_and_upload_with_a_password_that_needs_encoding(boot, loopback_server):
    server = loopback_server(ftp_users={USER: PASSWORD})
    (server.ftp_folder / "sub").mkdir()
    data = pattern(200000)[::-1]
    (server.ftp_folder / "sub" / "data.bin").write_bytes(data)
    guest, steps = run_plan(
        boot,
        server,
        [
            "timeout 10",
            f"credentials {USER} {PASSWORD}",
            "download ftp://{credentials}@10.0.2.100/sub/data.bin",
            "upload ftp://{credentials}@10.0.2.100/sub/up.bin x 300001",
            "named 1",
            "upload ftp://{credentials}@10.0.2.100/sub/ log%20one.txt 5000",
            "upload http://10.0.2.100/logs/ http%20log.txt 7000",
            "named 0",
            "upload http://10.0.2.100/logs/put.bin x 9000",
            f"credentials {USER} wrong",
            "download ftp://{credentials}@10.0.2.100/sub/data.bin",
        ],
    )
    status, size, calls, done, total, _ = outcome(steps["3"])
    assert (status, size, done, total) == ("0", len(data), len(data), len(data))
    assert steps["3"][6] == f"{zlib.crc32(data):08x}"
    for step in ("4", "6", "7", "9"):
        assert outcome(steps[step])[0] == "0", step
    assert (server.ftp_folder / "sub" / "up.bin").read_bytes() == pattern(300001)
    assert (server.ftp_folder / "sub" / "log one.txt").read_bytes() == pattern(5000)
    assert (server.folder / "logs" / "http log.txt").read_bytes() == pattern(7000)
    assert (server.folder / "logs" / "put.bin").read_bytes() == pattern(9000)
    assert outcome(steps["11"])[0] == "C00000000001006A"
    # The log shows where each transfer went, never with the password, encoded or not.
    shown = "\n".join(guest.log)
    assert "[transfer] upload ftp://us%40er:***@10.0.2.100/sub/up.bin: status 0" in shown
    assert PASSWORD not in shown and "p%40ss" not in shown


def authority(folder, name):
    """A certificate authority made for the test, or a server certificate that it signs."""
    key, certificate = folder / f"{name}.key", folder / f"{name}.pem"
    command = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2"]
    command += ["-keyout", key, "-out", certificate, "-subj", f"/CN={name}"]
    subprocess.run(command, check=True, capture_output=True)
    return certificate, key


def server_certificate(folder, signer, address):
    key, request, certificate = (folder / f"server.{kind}" for kind in ("key", "csr", "pem"))
    subprocess.run(
        ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request]
        + ["-subj", "/CN=preboot test server"],
        check=True,
        capture_output=True,
    )
    extensions = folder / "server.ext"
    extensions.write_text(f"subjectAltName = IP:{address}\n")
    subprocess.run(
        ["openssl", "x509", "-req", "-in", request, "-CA", signer[0], "-CAkey", signer[1]]
        + ["-CAcreateserial", "-days", "2", "-out", certificate, "-extfile", extensions],
        check=True,
        capture_output=True,
    )
    return certificate, key


def trusted(certificate):
    """The machine's TlsCaCertificate variable: one signature list with the authority."""
    der = ssl.PEM_cert_to_DER_cert(certificate.read_text())
    x509 = uuid.UUID("A5C059A1-94E4-4AA7-87B5-AB155C2BF072").bytes_le
    owner = uuid.UUID("45241474-B99D-40E3-B824-BD4692AA9DFB").bytes_le
    entry = owner + der
    data = x509 + struct.pack("<III", 28 + len(entry), 0, len(entry)) + entry
    return (
        '[[variable]]\nname = "TlsCaCertificate"\n'
        'vendor = "FD2340D0-3DAB-4349-A6C7-3B4F12B48EAE"\n'
        f'attributes = ["NV", "BS", "RT"]\ndata = "{data.hex()}"\n'
    )


def test_https_checks_the_certificate_against_the_trusted_authorities(
    boot, loopback_server, tmp_path
):
    signer = authority(tmp_path, "trusted-ca")
    stranger = authority(tmp_path, "other-ca")
    server = loopback_server(tls=server_certificate(tmp_path, signer, "10.0.2.100"))
    data = pattern(400000)
    (server.folder / "secure.bin").write_bytes(data)
    plan = [
        "timeout 10",
        "download https://10.0.2.100/secure.bin",
        "named 0",
        "upload https://10.0.2.100/up/put.bin x 20000",
    ]
    (server.folder / "plan.txt").write_text("\n".join(plan) + "\n")

    guest = boot(more=PROBE + trusted(signer[0]), server=server)
    steps = lines_of(guest.wait_for("Plan done", 300))
    assert outcome(steps["2"])[:2] == ("0", len(data))
    assert steps["2"][6] == f"{zlib.crc32(data):08x}"
    assert outcome(steps["4"])[0] == "0"
    assert (server.folder / "up" / "put.bin").read_bytes() == pattern(20000)

    # An authority that did not sign the server's certificate: no byte of the file is accepted.
    guest = boot(more=PROBE + trusted(stranger[0]), server=server, state="stranger")
    steps = lines_of(guest.wait_for("Plan done", 300))
    assert outcome(steps["2"])[0] == "C000000000010073"
    assert outcome(steps["4"])[0] == "C000000000010073"
