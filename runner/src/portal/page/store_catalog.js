
function catalogUrls() {
  if (!CATALOG_HOST) return [];
  return ['https://' + CATALOG_HOST + '/api/v1/apps', 'https://' + CATALOG_HOST + '/catalog.json'];
}

async function fetchCatalogOnPhone() {
  for (const url of catalogUrls()) {
    try {
      const res = await fetch(url, { cache: 'no-store', headers: { 'Accept': 'application/json' } });
      if (!isOk(res)) continue;
      const text = await res.text();
      const doc = JSON.parse(text);
      const list = Array.isArray(doc) ? doc : (doc && Array.isArray(doc.apps) ? doc.apps : null);
      if (!list || list.length === 0) continue;
      const hasApps = doc && !Array.isArray(doc) && typeof doc === 'object' && 'apps' in doc;
      fetch('/api/v1/catalog-cache', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: hasApps ? text : JSON.stringify({ apps: list })
      }).then(function (r) {
        if (!isOk(r)) console.warn('Failed caching catalog to TrimUI:', 'HTTP ' + r.status);
      }).catch(function (e) {
        console.warn('Failed caching catalog to TrimUI:', e);
      });
      return list;
    } catch (e) {
      // No internet on the phone, a refused cross-origin answer or a bad document: try the next.
    }
  }
  return null;
}

async function loadApps() {
  const list = $('appsList');
  if (!list) return;
  const loading = el('div', 'apps-loading');
  loading.append(spinner(), el('div', '', 'Đang đồng bộ danh mục ứng dụng...'));
  list.replaceChildren(loading);

  installedMap = new Map();
  try {
    const res = await fetch('/api/v1/installed', { cache: 'no-store' });
    if (isOk(res)) {
      const records = await res.json();
      if (Array.isArray(records)) {
        for (const r of records) {
          if (r && typeof r === 'object' && r.id && r.id !== 'lumo-xxx') installedMap.set(String(r.id), r);
        }
      }
    }
  } catch (e) {
    console.warn('Could not query /api/v1/installed:', e);
  }

  let fromRunner = false;
  let apps = await fetchCatalogOnPhone();
  if (!apps) {
    try {
      const res = await fetch('/api/v1/apps', { cache: 'no-store' });
      if (isOk(res)) {
        const records = await res.json();
        if (Array.isArray(records) && records.length > 0) {
          apps = records;
          fromRunner = true;
        }
      }
    } catch (e) {
      console.warn('Failed fetching /api/v1/apps from TrimUI:', e);
    }
  }
  if (!apps && installedMap.size > 0) {
    apps = [];
    installedMap.forEach(function (r, id) {
      apps.push({
        id: id,
        name: r.name || id,
        tagline: r.description || 'Ứng dụng trên máy TrimUI',
        version: r.version || '1.0.0',
        badge: 'Đã cài',
        is_installed: true,
        installed_version: r.version
      });
    });
  }
  if (!apps) {
    catalogApps = [];
    const empty = el('div', 'apps-empty');
    empty.append(el('div', '', 'Chưa có ứng dụng nào trong danh mục.'),
        el('div', 'apps-empty-hint', 'Vui lòng kết nối Wi-Fi có Internet hoặc mở trang này bằng 4G để đồng bộ Kho App.'));
    const retry = el('button', 'btn-action btn-install', '🔄 Thử Lại');
    retry.type = 'button';
    retry.addEventListener('click', function () { loadApps(); });
    empty.append(retry);
    list.replaceChildren(empty);
    return;
  }
  catalogApps = apps;

  const merged = [];
  for (const entry of apps) {
    if (!entry || typeof entry !== 'object' || !entry.id || entry.id === 'lumo-xxx') continue;
    const id = String(entry.id);
    const record = installedMap.get(id);
    const installed = !!record || entry.is_installed === true;
    const installedVersion = (record && record.version) || entry.installed_version || null;
    const remote = entry.version || '';
    let hasUpdate = false;
    if (installed && remote && installedVersion) hasUpdate = compareVersions(remote, installedVersion) > 0;
    else if (installed && !installedVersion && remote) hasUpdate = true;
    merged.push(Object.assign({}, entry, { is_installed: installed, installed_version: installedVersion, has_update: hasUpdate }));
  }
  const hub = merged.findIndex(function (e) { return String(e.id) === 'lumo-hub'; });
  if (hub > 0) merged.unshift(merged.splice(hub, 1)[0]);

  const frag = document.createDocumentFragment();
  for (const entry of merged) frag.appendChild(buildAppCard(entry, fromRunner));
  list.replaceChildren(frag);
}

