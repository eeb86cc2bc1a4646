// The sample app. It draws its screen through the UI manager: a title, the
// launch count (kept in the key-value store), the device identifier, the
// last URL and the last push received (updated as they arrive), and a button
// that counts its presses in the store. It also says on standard output what
// it does, so that it can be followed without a window.
// Checked against the host's declarations (types/quorin.d.ts) by
// scripts/check_types.sh.
// @ts-check
(function () {
  'use strict';

  function say() {
    console.log('[sample] ' + Array.prototype.join.call(arguments, ' '));
  }

  /** @param {unknown} value */
  function text(value) {
    return JSON.stringify(value);
  }

  // ---- the screen ------------------------------------------------------------
  /**
   * The lines whose text changes: each is the RawText of its Text.
   * @typedef {'launches' | 'device' | 'url' | 'push' | 'buttonLabel'} Line
   */
  /**
   * The views that later commits reach: the lines, and the card and the
   * button that are recoloured.
   * @typedef {Partial<Record<Line | 'card' | 'button', Quorin.Tag>>} ScreenTags
   */
  /**
   * A Text view recoloured with the scheme, in the secondary colour or the
   * text colour.
   * @typedef {{tag: Quorin.Tag, secondary: boolean}} TextEntry
   */
  /**
   * @typedef {{text: Quorin.Color, secondary: Quorin.Color, card: Quorin.Color, accent: Quorin.Color}} Palette
   */
  /**
   * A Text's props; `secondary` (not passed on) colours it as a hint.
   * @typedef {Quorin.TextProps & {secondary?: boolean}} LineStyle
   */

  var ui = Host.modules.UIManager;
  var nextTag = 1000;
  /** @type {ScreenTags} */
  var screen = {};       // name -> RawText tag of the line that shows it
  /** @type {TextEntry[]} */
  var textTags = [];     // the Text views, recoloured with the scheme
  /** @type {Quorin.Operation[]} */
  var pending = [];      // operations not yet committed
  var scheduled = false;

  /** @param {Quorin.Operation[]} operations */
  function commitSoon(operations) {
    Array.prototype.push.apply(pending, operations);
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(function () {
      var batch = pending;
      pending = [];
      scheduled = false;
      ui.commit(batch).then(null, function (error) {
        say('could not draw:', error.message);
      });
    });
  }

  /**
   * @param {Quorin.Scheme} scheme
   * @returns {Palette}
   */
  function palette(scheme) {
    return scheme === 'dark'
      ? {text: '#F2F2F7', secondary: '#AEAEB2', card: '#1C1C1E', accent: '#0A84FF'}
      : {text: '#1C1C1E', secondary: '#6C6C70', card: '#F2F2F7', accent: '#007AFF'};
  }

  /**
   * A Text holding one RawText; returns [operations, rawTextTag].
   * @param {Quorin.Tag} parent
   * @param {LineStyle} style
   * @param {string} value
   * @returns {[Quorin.Operation[], Quorin.Tag]}
   */
  function textView(parent, style, value) {
    var textTag = nextTag++;
    var rawTag = nextTag++;
    textTags.push({tag: textTag, secondary: !!style.secondary});
    /** @type {Quorin.Props} */
    var props = {fontFamily: 'DejaVu Sans'};
    for (var key in style) if (key !== 'secondary') props[key] = /** @type {Quorin.Props} */ (style)[key];
    return [[
      ['create', textTag, 'Text', props],
      ['create', rawTag, 'RawText', {text: value}],
      ['insert', textTag, rawTag, null],
      ['insert', parent, textTag, null],
    ], rawTag];
  }

  /**
   * @param {Quorin.Tag} rootTag
   * @param {Quorin.Scheme} scheme
   */
  function buildScreen(rootTag, scheme) {
    var colors = palette(scheme);
    /** @type {Quorin.Operation[]} */
    var ops = [];
    var column = nextTag++;
    ops.push(['create', column, 'View', {flex: 1, paddingTop: 56, paddingHorizontal: 24, testID: 'screen'}]);
    ops.push(['insert', rootTag, column, null]);

    var title = textView(column, {fontSize: 32, fontWeight: 'bold', color: colors.text, marginBottom: 20,
                                  testID: 'title'}, 'Quorin');
    ops = ops.concat(title[0]);

    var card = nextTag++;
    ops.push(['create', card, 'View', {backgroundColor: colors.card, borderRadius: 14, padding: 16, gap: 10,
                                      testID: 'facts'}]);
    ops.push(['insert', column, card, null]);
    screen.card = card;
    /** @type {[Line, string][]} */ ([['launches', 'Launches: …'],
     ['device', 'Device: ' + Host.modules.DeviceFacts.deviceIdentifier],
     ['url', 'Last URL: none'], ['push', 'Last push: none']]).forEach(function (line) {
      var made = textView(card, {fontSize: 16, color: colors.text, testID: line[0]}, line[1]);
      ops = ops.concat(made[0]);
      screen[line[0]] = made[1];
    });

    var button = nextTag++;
    ops.push(['create', button, 'View', {marginTop: 24, backgroundColor: colors.accent, borderRadius: 12,
                                        paddingVertical: 14, alignItems: 'center', onPress: true,
                                        accessible: true, accessibilityRole: 'button', testID: 'button'}]);
    ops.push(['insert', column, button, null]);
    screen.button = button;
    var label = textView(button, {fontSize: 18, fontWeight: '600', color: '#FFFFFF'}, 'Pressed 0 times');
    ops = ops.concat(label[0]);
    screen.buttonLabel = label[1];
    textTags.pop();  // the button's label stays white

    var hint = textView(column, {fontSize: 13, color: colors.secondary, marginTop: 16, secondary: true,
                                 testID: 'hint'},
                        'quorin open URL and quorin push FILE reach this screen.');
    ops = ops.concat(hint[0]);
    commitSoon(ops);
  }

  /**
   * @param {Line} name
   * @param {string} value
   */
  function show(name, value) {
    if (screen[name] !== undefined) {
      commitSoon([['update', /** @type {Quorin.Tag} */ (screen[name]), {text: value}]]);
    }
  }

  /** @param {Quorin.Scheme} scheme */
  function recolour(scheme) {
    var colors = palette(scheme);
    /** @type {Quorin.Operation[]} */
    var ops = textTags.map(function (entry) {
      return ['update', entry.tag, {color: entry.secondary ? colors.secondary : colors.text}];
    });
    if (screen.card !== undefined) ops.push(['update', screen.card, {backgroundColor: colors.card}]);
    if (screen.button !== undefined) ops.push(['update', screen.button, {backgroundColor: colors.accent}]);
    commitSoon(ops);
  }

  // ---- the store -------------------------------------------------------------
  /**
   * Reads a stored count (0 when there is none or it is not a number).
   * @param {Quorin.KeyValueStore} store
   * @param {string} key
   * @param {(count: number) => void} then
   */
  function readCount(store, key, then) {
    store.getMany([key], function (errors, pairs) {
      if (errors) {
        say('could not read ' + key + ':', text(errors));
        return;
      }
      var stored = pairs && pairs[0] ? pairs[0][1] : null;
      then(stored ? parseInt(stored, 10) || 0 : 0);
    });
  }

  /** @param {Quorin.KeyValueStore} store */
  function countLaunch(store) {
    readCount(store, 'launchCount', function (previous) {
      var count = previous + 1;
      store.setMany([['launchCount', String(count)]], function (setErrors) {
        if (setErrors) {
          say('could not save the launch count:', text(setErrors));
        } else {
          say('launch number', count);
          show('launches', 'Launches: ' + count);
        }
      });
    });
  }

  /** @param {number} count */
  function pressesLabel(count) {
    return 'Pressed ' + count + (count === 1 ? ' time' : ' times');
  }

  /** @param {Quorin.KeyValueStore} store */
  function countPress(store) {
    readCount(store, 'pressCount', function (previous) {
      var count = previous + 1;
      store.setMany([['pressCount', String(count)]], function (setErrors) {
        if (setErrors) {
          say('could not save the press count:', text(setErrors));
        } else {
          say('press number', count);
          show('buttonLabel', pressesLabel(count));
        }
      });
    });
  }

  /**
   * Says each of the module's events, and hands its payload to `print`.
   * @template {keyof Quorin.Events} M
   * @template {keyof Quorin.Events[M] & string} E
   * @param {M} moduleName
   * @param {E} eventName
   * @param {(payload: Quorin.Events[M][E]) => void} [print]
   */
  function listen(moduleName, eventName, print) {
    Host.addListener(moduleName, eventName, function (payload) {
      say(eventName + ':', text(payload));
      if (print) print(payload);
    });
  }

  /**
   * The members of a push payload that give its text. The payload is the JSON
   * the sender wrote; a member read from a value of another shape is
   * undefined, and the payload is then shown as its JSON text.
   * @typedef {{aps?: {alert?: string | {title?: string, body?: string}}}} PushContent
   */
  /** @param {{[member: string]: Quorin.Json | undefined}} notification */
  function pushText(notification) {
    var data = /** @type {PushContent | null | undefined} */ (
      notification && (notification.data || notification.userInfo || notification));
    var aps = data && data.aps;
    var alert = aps && aps.alert;
    if (typeof alert === 'string') return alert;
    if (alert && (alert.body || alert.title)) return alert.body || alert.title;
    return text(data).slice(0, 80);
  }

  Host.registerComponent('Quorin', function (initialProperties, rootTag) {
    var modules = Host.modules;
    say('started with', text(initialProperties), 'in root view', rootTag);
    var scheme = modules.ColorScheme ? modules.ColorScheme.scheme : 'light';
    if (ui) buildScreen(rootTag, scheme);

    listen('Linking', 'url', function (event) {
      show('url', 'Last URL: ' + event.url);
    });
    listen('PushNotifications', 'remoteNotificationsRegistered');
    listen('PushNotifications', 'remoteNotificationRegistrationError');
    listen('PushNotifications', 'localNotificationReceived');
    listen('PushNotifications', 'remoteNotificationReceived', function (notification) {
      show('push', 'Last push: ' + pushText(notification));
      // Nothing is fetched: the background work ends at once.
      modules.PushNotifications.finishRemoteNotification(notification.notificationId, 'noData');
    });
    if (ui) {
      Host.addListener('UIManager', 'viewEvent', function (event) {
        if (event.target === screen.button && event.type === 'press') countPress(modules.KeyValueStore);
      });
    }
    if (modules.ColorScheme) {
      Host.addListener('ColorScheme', 'changed', function (event) {
        recolour(event.scheme);
      });
    }

    countLaunch(modules.KeyValueStore);
    readCount(modules.KeyValueStore, 'pressCount', function (count) {
      show('buttonLabel', pressesLabel(count));
    });
    say('device identifier', modules.DeviceFacts.deviceIdentifier);

    modules.Linking.getInitialURL().then(function (url) {
      say('launch URL', text(url));
      if (url) show('url', 'Last URL: ' + url);
    });
    modules.PushNotifications.getInitialNotification().then(function (notification) {
      say('launch notification', text(notification));
      if (notification) show('push', 'Last push: ' + pushText(notification));
    });
  });
})();
