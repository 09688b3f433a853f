function stopInstallPolling() {
  if (installPollTimer !== null) clearInterval(installPollTimer);
  installPollTimer = null;
}

async function installApp(appId, downloadUrl, version) {
  const btn = $('btn-app-' + appId);
  setButton(btn, 'btn-action btn-installing', 'Đang tải...', true);
  try {
    const res = await fetch('/api/v1/install', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ appId: appId, downloadUrl: downloadUrl, version: version })
    });
    if (res.status === 409) {
      // Another install is running: the answer names it.
      const busy = await res.json().catch(function () { return {}; });
      const text = busy.error || 'Đang cài đặt ứng dụng khác';
      showToast(text);
      setButton($('btn-app-' + appId), 'btn-action btn-install', text, false);
      return;
    }
    if (!isOk(res)) throw new Error('Cài đặt thất bại');
    stopInstallPolling();
    installPollTimer = setInterval(function () { pollInstallStatus(appId); }, 1000);
  } catch (e) {
    showToast((e && e.message) || 'Lỗi cài đặt');
    setButton($('btn-app-' + appId), 'btn-action btn-install', '⚡ Cài Đặt', false);
  }
}

async function pollInstallStatus(appId) {
  // An answer that arrives after its polling was stopped or replaced is dropped, so an ended
  // install is handed to the phone at most once.
  const timer = installPollTimer;
  let data;
  try {
    const res = await fetch('/api/v1/install-status', { cache: 'no-store' });
    if (!isOk(res)) return;
    data = await res.json();
  } catch (e) {
    return;
  }
  if (timer !== installPollTimer || !data || typeof data !== 'object') return;
  const btn = $('btn-app-' + appId);
  switch (data.status) {
    case 'downloading':
      setButton(btn, 'btn-action btn-installing', 'Tải ' + data.progress + '%', true);
      break;
    case 'extracting':
      setButton(btn, 'btn-action btn-installing', 'Giải nén...', true);
      break;
    case 'completed':
      stopInstallPolling();
      setButton(btn, 'btn-action btn-installed', '✓ Hoàn tất!', false);
      showToast('Cài đặt thành công trên máy TrimUI!');
      setTimeout(loadApps, 2000);
      break;
    case 'error':
      stopInstallPolling();
      showToast('TrimUI chưa có mạng ngoài. Tự động tải qua mạng điện thoại...');
      installViaPhone(appId);
      break;
  }
}

function packageCandidates(appId, downloadUrl) {
  const list = [];
  if (typeof downloadUrl === 'string' && downloadUrl.startsWith('https://')) list.push(downloadUrl);
  if (CATALOG_HOST) {
    list.push('https://' + CATALOG_HOST + '/downloads/' + enc(appId) + '.zip');
    list.push('https://' + CATALOG_HOST + '/api/v1/apps/' + enc(appId) + '/download');
  }
  return list;
}

async function fetchPackageOnPhone(appId, downloadUrl) {
  for (const url of packageCandidates(appId, downloadUrl)) {
    try {
      const res = await fetch(url, { cache: 'no-store' });
      // A redirect that left HTTPS does not count: packages come over HTTPS only.
      if (!isOk(res) || !res.url.startsWith('https://')) throw new Error('HTTP ' + res.status);
      const bytes = await res.arrayBuffer();
      if (bytes.byteLength > 10000) return bytes;
      throw new Error('too small: ' + bytes.byteLength + ' bytes');
    } catch (e) {
      console.warn('Lỗi tải từ ' + url, e);
    }
  }
  return null;
}

async function installViaPhone(appId, downloadUrl, version) {
  setButton($('btn-app-' + appId), 'btn-action btn-installing', 'Đt tải gói...', true);
  showToast('Đang dùng mạng điện thoại tải gói ' + appId + '...');
  const bytes = await fetchPackageOnPhone(appId, downloadUrl);
  if (!bytes) {
    showToast('Không thể tải gói cài đặt từ máy chủ. Vui lòng thử lại sau!');
    setButton($('btn-app-' + appId), 'btn-action btn-install', 'Thử lại', false);
    return;
  }
  setButton($('btn-app-' + appId), 'btn-action btn-installing', 'Truyền vào máy...', true);
  showToast('Đã tải xong trên điện thoại. Đang truyền sang TrimUI...');

  const xhr = new XMLHttpRequest();
  xhr.open('POST', '/api/v1/install-upload?appId=' + enc(appId) + '&version=' + enc(version || ''), true);
  xhr.upload.onprogress = function (e) {
    if (!e.lengthComputable || e.total <= 0) return;
    setButton($('btn-app-' + appId), 'btn-action btn-installing', 'Truyền ' + Math.round(e.loaded / e.total * 100) + '%', true);
  };
  xhr.onload = function () {
    if (xhr.status >= 200 && xhr.status < 300) {
      setButton($('btn-app-' + appId), 'btn-action btn-installed', '✓ Hoàn tất!', false);
      showToast('Cài đặt ' + appId + ' thành công trên máy TrimUI!');
      setTimeout(loadApps, 1500);
    } else {
      showToast('Lỗi cài đặt gói trên máy TrimUI');
      setButton($('btn-app-' + appId), 'btn-action btn-install', 'Thử lại', false);
    }
  };
  xhr.onerror = function () {
    showToast('Mất kết nối với máy TrimUI');
    setButton($('btn-app-' + appId), 'btn-action btn-install', 'Thử lại', false);
  };
  xhr.send(bytes);
}

