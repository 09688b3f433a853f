// ---- App store --------------------------------------------------------------------------------

function compareVersions(v1, v2) {
  const missing = function (v) { return v === undefined || v === null || v === ''; };
  if (missing(v1)) return -1;
  if (missing(v2)) return 1;
  const parts = function (v) {
    let s = String(v).trim();
    if (s.startsWith('v')) s = s.slice(1);
    return s.split('.').map(function (p) {
      const m = /^[+-]?[0-9]+/.exec(p);
      return m ? parseInt(m[0], 10) : 0;
    });
  };
  const a = parts(v1);
  const b = parts(v2);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = i < a.length ? a[i] : 0;
    const y = i < b.length ? b[i] : 0;
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

// A colour from a catalog is used only when it is plainly a colour, never a picture address or any other value.
function safeColour(value, fallback) {
  if (typeof value !== 'string') return fallback;
  const v = value.trim();
  if (/^#[0-9A-Fa-f]{3,8}$/.test(v) || /^(rgb|rgba|hsl|hsla)\([0-9.,%\s]+\)$/.test(v) || /^[A-Za-z]{3,20}$/.test(v)) return v;
  return fallback;
}

// An icon address from a catalog or the runner: http and https pictures, and addresses relative to
// this page (the runner's own), which resolve to it. Any other scheme (javascript:, data:, file:...)
// is refused and the card keeps its fallback icon.
function iconAddress(value) {
  if (typeof value !== 'string' || value.trim() === '') return '';
  try {
    const url = new URL(value, window.location.href);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : '';
  } catch (e) {
    return '';
  }
}

// The runner's store records carry a small line icon as SVG text. It is copied element by element
// into a fresh SVG, keeping only drawing elements and plain geometry attributes, so nothing in it
// can run script or load anything.
const SVG_NS = 'http://www.w3.org/2000/svg';
const SVG_ELEMENTS = ['svg', 'g', 'path', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'rect'];
const SVG_ATTRIBUTES = ['viewBox', 'width', 'height', 'd', 'cx', 'cy', 'r', 'rx', 'ry', 'x', 'y', 'x1', 'y1',
  'x2', 'y2', 'points', 'fill', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin',
  'fill-rule', 'clip-rule', 'transform', 'opacity', 'fill-opacity', 'stroke-opacity'];

function copySvg(source) {
  const name = source.localName;
  if (source.namespaceURI !== SVG_NS || SVG_ELEMENTS.indexOf(name) < 0) return null;
  const copy = document.createElementNS(SVG_NS, name);
  for (const attr of SVG_ATTRIBUTES) {
    const value = source.getAttribute(attr);
    if (value !== null && !/url\s*\(/i.test(value)) copy.setAttribute(attr, value);
  }
  for (const child of Array.from(source.children)) {
    const c = copySvg(child);
    if (c) copy.appendChild(c);
  }
  return copy;
}

function runnerIcon(svgText) {
  if (typeof svgText !== 'string' || svgText === '') return null;
  try {
    const doc = new DOMParser().parseFromString(svgText, 'image/svg+xml');
    const root = doc.documentElement;
    if (!root || root.localName !== 'svg') return null;
    return copySvg(root);
  } catch (e) {
    return null;
  }
}

function fallbackIcon(entry, fromRunner) {
  const svg = fromRunner ? runnerIcon(entry.icon_svg) : null;
  return svg || document.createTextNode('⚡');
}

function setButton(btn, className, text, busy) {
  if (!btn) return;
  btn.className = className;
  if (busy) btn.replaceChildren(spinner(), document.createTextNode(text));
  else btn.textContent = text;
}

function buildAppCard(entry, fromRunner) {
  const id = String(entry.id);
  const badgeBg = safeColour(entry.badge_bg, 'rgba(6, 182, 212, 0.2)');
  const badgeColour = safeColour(entry.badge_color, '#06B6D4');
  const accent = safeColour(entry.accent_color, safeColour(entry.accentColor, '#06B6D4'));
  const shownVersion = entry.installed_version || entry.version || '';
  const download = entry.downloadUrl === '#' || typeof entry.downloadUrl !== 'string' ? '' : entry.downloadUrl;
  const version = typeof entry.version === 'string' ? entry.version : (entry.version ? String(entry.version) : '');

  const card = el('div', 'app-card');
  card.id = 'card-app-' + id;

  const info = el('div', 'app-info');
  const icon = el('div', 'app-icon');
  icon.style.background = /^#/.test(accent) ? accent + '22' : accent;
  icon.style.color = accent;
  const iconUrl = iconAddress(entry.iconUrl);
  if (iconUrl) {
    const img = document.createElement('img');
    img.alt = '';
    img.referrerPolicy = 'no-referrer';
    const fallback = el('span');
    fallback.style.display = 'none';
    fallback.append(fallbackIcon(entry, fromRunner));
    img.onerror = function () {
      img.style.display = 'none';
      fallback.style.display = 'flex';
    };
    img.src = iconUrl;
    icon.append(img, fallback);
  } else {
    icon.append(fallbackIcon(entry, fromRunner));
  }

  const textCol = el('div', 'app-text');
  const nameRow = el('div', 'app-name-row');
  const nameText = entry.name ? entry.name : id;
  const nameEl = el('div', 'app-name', nameText);
  nameEl.title = String(nameText);
  const badge = el('span', 'app-badge', entry.badge || 'Kho App');
  badge.style.background = badgeBg;
  badge.style.color = badgeColour;
  badge.style.border = '1px solid ' + (/^#/.test(badgeColour) ? badgeColour + '40' : badgeColour);
  nameRow.append(nameEl, badge);
  if (entry.has_update && version) {
    const up = el('span', 'app-badge', 'Lên v' + version);
    up.style.background = 'rgba(245, 158, 11, 0.2)';
    up.style.color = '#F59E0B';
    up.style.border = '1px solid rgba(245, 158, 11, 0.4)';
    nameRow.append(up);
  }
  if (entry.size) nameRow.append(el('span', 'app-size', '• ' + entry.size));
  textCol.append(nameRow, el('div', 'app-tagline', entry.tagline || entry.description || ''));
  info.append(icon, textCol);

  const actions = el('div', 'app-actions');
  const btn = el('button', 'btn-action');
  btn.type = 'button';
  btn.id = 'btn-app-' + id;
  btn.addEventListener('click', function () { installApp(id, download, version); });
  actions.append(btn);
  if (!entry.is_installed) {
    btn.classList.add('btn-install');
    btn.textContent = '⚡ Cài Đặt';
    const link = el('button', 'app-sub-link', '📲 Cài qua 4G ĐT');
    link.type = 'button';
    link.addEventListener('click', function () { installViaPhone(id, download, version); });
    actions.append(link);
  } else if (entry.has_update) {
    btn.classList.add('btn-update');
    btn.textContent = '🔄 Cập nhật';
    const link = el('button', 'app-sub-link amber', '📲 Cập nhật 4G');
    link.type = 'button';
    link.addEventListener('click', function () { installViaPhone(id, download, version); });
    actions.append(link);
  } else {
    btn.classList.add('btn-installed');
    btn.textContent = '✓ Đã cài';
    btn.title = 'Bấm để cài đặt lại';
    if (shownVersion) actions.append(el('div', 'app-sub-version', 'v' + shownVersion));
  }

  card.append(info, actions);
  return card;
}
