// Uses of the declarations in quorin.d.ts that tsc must accept, and misuses
// it must refuse (each `@ts-expect-error` fails the check when the line
// below it is accepted): scripts/check_types.sh. Never run.
// @ts-check
(function () {
  'use strict';
  var modules = Host.modules;

  modules.KeyValueStore.getMany(['a'], function (errors, pairs) {
    if (errors) console.log(errors[0].message, errors[0].key);
    if (pairs) console.log(pairs[0][0], pairs[0][1]);
  });
  modules.LegacyKeyValueStore.setMany([['a', '1']], function (errors) { console.log(errors); });
  // @ts-expect-error values are texts
  modules.KeyValueStore.setMany([['a', 1]], function () {});
  modules.KeyValueStore.listKeys(function (error, keys) { console.log(error, keys && keys.length); });

  modules.DeviceFacts.resyncDeviceIdentifier().then(function (id) { console.log(id.length); });
  // @ts-expect-error a constant, not an operation
  modules.DeviceFacts.deviceIdentifier();

  modules.PushNotifications.finishRemoteNotification('id', 'noData');
  // @ts-expect-error not a fetch result
  modules.PushNotifications.finishRemoteNotification('id', 'done');

  modules.Settings.set({ theme: 'dark', gone: null }).then(function () {});
  console.log(modules.Locale.languages.join(','), modules.Lifecycle.state, modules.ColorScheme.scheme);

  Host.addListener('PushNotifications', 'remoteNotificationReceived', function (notification) {
    console.log(notification.notificationId);
  });
  Host.addListener('ColorScheme', 'changed', function (event) {
    /** @type {'light' | 'dark'} */
    var scheme = event.scheme;
    console.log(scheme);
  });
  // @ts-expect-error Linking has no such event
  Host.addListener('Linking', 'opened', function () {});
  // @ts-expect-error no such module
  Host.addListener('Nothing', 'changed', function () {});
  var subscription = Host.addListener('UIManager', 'windowChanged', function (size) {
    console.log(size.width, size.height, size.scale);
  });
  subscription.remove();
  Host.addListener('UIManager', 'viewEvent', function (event) {
    if (event.type === 'changeText') console.log(event.target, event.text.length);
    if (event.type === 'gesture') console.log(event.kind, event.translationX);
    // @ts-expect-error a layout event has no text
    if (event.type === 'layout') console.log(event.text);
    // @ts-expect-error no such view event
    if (event.type === 'tap') console.log(event.target);
  });

  var ui = modules.UIManager;
  ui.commit([
    ['create', 2, 'View', { flexDirection: 'row', backgroundColor: '#fff', onPress: true }],
    ['create', 3, 'Text', { fontSize: 14 }],
    ['create', 4, 'RawText', { text: 'hello' }],
    ['insert', 3, 4, null],
    ['insert', 1, 2, null],
    ['update', 2, { backgroundColor: null }],
    ['remove', 1, 2],
    ['delete', 2],
  ]).then(function () {});
  // @ts-expect-error an unknown view class
  ui.commit([['create', 5, 'Button', {}]]);
  // Props a class does not know are ignored; those it knows take their type.
  ui.commit([['create', 5, 'View', { fontSize: 'big', libraryHandle: {} }], ['create', 6, 'RawText', { testID: 'r' }]]);
  // @ts-expect-error a Text's font size is a number
  ui.commit([['create', 5, 'Text', { fontSize: 'big' }]]);
  // @ts-expect-error a Switch's value is a boolean
  ui.commit([['create', 5, 'Switch', { value: 'on' }]]);
  // @ts-expect-error not a colour text
  ui.commit([['create', 5, 'View', { backgroundColor: 0xffffff }]]);
  // @ts-expect-error insert takes a parent, a child and a place
  ui.commit([['insert', 1, 2]]);
  ui.measure(2).then(function (frame) { console.log(frame.pageX + frame.width); });
  ui.command(3, 'focus');
  ui.animate(2, { property: 'opacity', to: 0, duration: 200, easing: 'ease-in' }).then(function (end) {
    console.log(end.finished);
  });
  ui.animate(2, { property: 'translateX', to: 10, spring: { stiffness: 100, damping: 10, mass: 1 } });
  console.log(ui.viewClasses.length, ui.screen.fontScale, modules.SafeArea.insets.top);

  modules.Alert.alert('Title', 'Message', [{ text: 'OK' }, { text: 'Cancel', style: 'cancel' }]);
  modules.ImagePicker.pickImage({ crop: true }).then(function (picked) { console.log(picked && picked.uri); });
  modules.Haptics.impact('light');
  // @ts-expect-error not an impact style
  modules.Haptics.impact('strong');
  modules.Social.logEvent('opened', { count: 1 });
  console.log(modules.Social.appID);
})();
