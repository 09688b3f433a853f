'use strict';

// The catalog server's host name, filled in by the runner when it starts.
const CATALOG_HOST = (function () {
  const meta = document.querySelector('meta[name="lumo-catalog-host"]');
  const host = meta ? meta.getAttribute('content') : '';
  return /^[A-Za-z0-9.-]+(:[0-9]{1,5})?$/.test(host || '') ? host : '';
})();

let currentPath = '';
let parentPath = '';
let currentExtractPath = '';
let currentExtractName = '';
let installPollTimer = null;
let installedMap = new Map();
let catalogApps = [];

// Rows of the last listing, looked up by index when a row is clicked.
let listedItems = [];

const ICONS = {
  download: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4M7 10l5 5 5-5M12 15V3"/></svg>',
  trash: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M3 6h18M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6M10 11v6M14 11v6"/></svg>',
  extract: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M21 8v13H3V8M1 3h22v5H1zM10 12h4"/></svg>'
};

function $(id) { return document.getElementById(id); }

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

function enc(text) { return encodeURIComponent(text === undefined || text === null ? '' : String(text)); }

function isOk(res) { return res.status >= 200 && res.status < 300; }

function spinner() { return el('span', 'spinner'); }

// The runner's own reason for a failed request: the "error" text of a JSON body, when it sent one.
function errorTextOf(bodyText) {
  try {
    const data = JSON.parse(bodyText);
    return data && typeof data.error === 'string' ? data.error : '';
  } catch (e) {
    return '';
  }
}

async function replyError(res) {
  try {
    return errorTextOf(await res.text());
  } catch (e) {
    return '';
  }
}

// The page's own text, followed by the runner's reason when it gave one: "Không thể xóa! (<reason>)".
function withReason(text, reason) { return reason ? text + ' (' + reason + ')' : text; }

// ---- Tabs -------------------------------------------------------------------------------------

function markTab(id) {
  $(id).classList.add('active');
  $(id).setAttribute('aria-pressed', 'true');
}

function switchTab(tabId) {
  document.querySelectorAll('.tab-btn').forEach(function (b) {
    b.classList.remove('active');
    b.setAttribute('aria-pressed', 'false');
  });
  document.querySelectorAll('.tab-pane').forEach(function (p) { p.classList.remove('active'); });
  if (tabId === 'files' || tabId === 'get') {
    markTab('tabBtnFiles');
    $('paneFiles').classList.add('active');
    loadFiles(currentPath);
  } else if (tabId === 'send' || tabId === 'upload') {
    markTab('tabBtnSend');
    $('paneSend').classList.add('active');
  } else {
    markTab('tabBtnApps');
    $('paneApps').classList.add('active');
    loadApps();
  }
}

// ---- Header -----------------------------------------------------------------------------------

// A status poll that cannot reach the runner turns the address pill red with "Mất kết nối" and
// clears the free space it no longer knows; the next poll that gets an answer turns it back.
function showConnection(online) {
  const pill = $('connectionPill');
  const wasOffline = pill.classList.contains('offline');
  pill.classList.toggle('offline', !online);
  if (online && wasOffline) $('ipBadge').textContent = '127.0.0.1';
  if (!online) {
    $('ipBadge').textContent = 'Mất kết nối';
    $('storageBadge').textContent = '-- GB Trống';
  }
}

async function loadStatus() {
  let res;
  try {
    res = await fetch('/api/v1/status', { cache: 'no-store' });
  } catch (e) {
    showConnection(false);
    console.warn('Status error:', e);
    return;
  }
  showConnection(true);
  try {
    if (!isOk(res)) return;
    const data = await res.json();
    $('ipBadge').textContent = (data && data.ip) || '127.0.0.1';
    $('storageBadge').textContent = (data && data.free_disk_human) || 'Thẻ nhớ SDCARD';
    $('deviceSubtitle').textContent = (data && data.model) || 'TrimUI Handheld';
  } catch (e) {
    console.warn('Status error:', e);
  }
}

