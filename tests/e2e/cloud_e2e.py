#!/usr/bin/env python3
# End-to-end tests of cloud downloads in the real app, against the loopback reader-account server: a signed-in
# account (its token in a real Secret Service) to whose cloud another device uploads a book through the server; once
# sync brings it here as a cloud-only book it is downloaded, lands in the library and opens in the reader; a second
# download is cut by killing the app, and after the restart the download scheduler resumes it from the bytes on disk
# until the book arrives whole.
import hashlib
import os
import shutil
import sys
import tempfile
import traceback

from account_server import LoopbackServer, start_keyring, store_token
from app_e2e import kill_app
from cloud_support import ACCOUNT, book_text, bound_hash, download_and_open, seed_account, task_of, \
    uploaded_elsewhere
from protocol_device import ProtocolDevice
from shell_e2e import Harness, app_session, check, suite_args, wait_for
import waits
from webdriver import Driver

TOKEN = "good-token"  # the loopback model's session


def open_session(binary, env, log, data_root, out):
    driver = Driver(env=env, log=log)
    session = app_session(driver, binary)
    h = Harness(session, data_root, out)
    h.find_windows()
    return driver, session, h


def test_a_cloud_only_book_is_downloaded_and_opened(h, other, data_root):
    data = book_text(200, "Cloud Harbour")
    seed_account(data_root)
    uploaded_elsewhere(h, other, "c1", "Cloud Harbour", data)
    download_and_open(h, data_root, "c1", "Cloud Harbour", data)


def main():
    args = suite_args()
    binary = os.path.abspath(args.binary)
    home = tempfile.mkdtemp(prefix="brelm-cloud-e2e-")
    data_root = os.path.join(home, "share", "Brelm-Reader")
    log = open(os.path.join(args.out, "cloud-driver.log"), "wb")
    server = keyring = None
    passed = failed = 0

    def run(name, body):
        nonlocal passed, failed
        waits.CURRENT["test"] = name
        try:
            body()
            passed += 1
            print("PASS %s" % name)
        except Exception as e:  # noqa: BLE001 - one failing test must not hide the others
            failed += 1
            print("FAIL %s: %s" % (name, e))
            traceback.print_exc(limit=3)

    try:
        keyring = start_keyring(home)
        store_token(home, ACCOUNT, TOKEN)
        server = LoopbackServer(home)
        # The books come from another device of the account, through the server, as a reader's own would.
        other = ProtocolDevice(server, "reader", "dev-2")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"), NO_PROXY="127.0.0.1",
                   BRELM_TEST_READER_API_BASE_URL=server.base, BRELM_TEST_READER_API_CA_FILE=server.cert)
        driver, session, h = open_session(binary, env, log, data_root, args.out)
        run("test_a_cloud_only_book_is_downloaded_and_opened",
            lambda: test_a_cloud_only_book_is_downloaded_and_opened(h, other, data_root))

        # The second book arrives slowly; the app is killed while its bytes come in.
        data = book_text(60000, "Long Voyage")
        uploaded_elsewhere(h, other, "c2", "Long Voyage", data)
        server.control("fault", {"route": "reader/files/*", "fault": {"stall": 60}})
        started = h.invoke("main", "start_reader_download", {"cloudPublicationId": "c2"})
        task_id = started.get("value")
        part = os.path.join(data_root, "cloud-transfers")
        on_disk = lambda: sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(part) for f in fs)

        def killed_mid_download():
            check(started["ok"], "the second download starts: %r" % started)
            check(wait_for(lambda: on_disk() > 0, 20), "bytes of the second book reach the disk")
            kill_app(binary, home)
            check(0 < on_disk() < len(data), "the app died with part of the book on disk (%d)" % on_disk())
        run("test_the_app_is_killed_mid_download", killed_mid_download)
        try:
            session.quit()
        except Exception:  # noqa: BLE001 - the app is gone; the session ends with it
            pass
        driver.close()

        driver, session, h = open_session(binary, env, log, data_root, args.out)

        def resumed_after_restart():
            check(wait_for(lambda: (task_of(h, task_id) or {}).get("state") == "COMPLETED", 40),
                  "the scheduler resumes the download after the restart: %r" % task_of(h, task_id))
            check(bound_hash(data_root, "c2") == hashlib.sha256(data).hexdigest(), "the book arrived whole")
            ranged = [r for r in server.control("requests") if r["route"].startswith("reader/files/")
                      and r["headers"].get("Range")]
            check(ranged, "the resumed request asked for the rest of the file only")
        run("test_the_download_resumes_after_the_restart", resumed_after_restart)
        session.quit()
        driver.close()
    except Exception as e:  # the set-up failed: every test counts as failed
        print("FAIL setting up the suite: %s" % e)
        traceback.print_exc(limit=3)
        failed = max(failed, 3 - passed)
    finally:
        log.close()
        kill_app(binary, home)
        if server:
            server.close()
        if keyring:
            keyring.terminate()
            keyring.wait(10)
        shutil.rmtree(home, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and passed == 3 else 1


if __name__ == "__main__":
    sys.exit(main())
